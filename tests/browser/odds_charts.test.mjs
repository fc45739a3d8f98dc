// The pictures of the exact odds, rendered in headless Chromium: the map of
// goals and loss limits and the length of a run as the program draws them,
// and the copies the README shows from docs/.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

import { runProgram, useChartBrowser } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "..", "..");

const charts = useChartBrowser();

// The drawn texts of an SVG file that show on the page with a size.
async function rendered(file) {
    const page = await charts.browser.context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e));
    await page.goto(pathToFileURL(file).href);
    const result = await page.evaluate(() => {
        const svg = document.querySelector("svg");
        const box = svg.getBoundingClientRect();
        const texts = [...document.querySelectorAll("text")]
            .filter((t) => t.getBBox().width > 0)
            .map((t) => t.textContent);
        return {
            width: box.width,
            height: box.height,
            texts,
            cells: document.querySelectorAll("rect.cell").length,
            settings: document.querySelectorAll("rect.setting").length,
            curves: document.querySelectorAll("polyline").length,
            titles: [...document.querySelectorAll("rect.cell > title")].map((t) => t.textContent),
        };
    });
    await page.close();
    assert.deepEqual(errors, []);
    assert.ok(result.width > 300 && result.height > 200, `${file} is drawn`);
    return result;
}

function hasText(texts, wanted) {
    assert.ok(texts.some((t) => t.includes(wanted)), `no text "${wanted}" in ${JSON.stringify(texts)}`);
}

test("the map shows its three panels with labelled axes, legends and the setting", async () => {
    const svg = path.join(charts.folder, "map.svg");
    runProgram("map", "--steps", "6", "--goal", "30", "--max-loss", "60", "--out", svg);
    const r = await rendered(svg);
    for (const label of ["Chance that a live run reaches its goal", "chance of reaching the goal",
        "expected loss per run", "Quillon's share of the best possible", "share",
        "loss limit (max loss)", "goal", "100%", "0%", "your setting"]) {
        hasText(r.texts, label);
    }
    assert.equal(r.cells, 108);
    assert.equal(r.settings, 3);
    assert.ok(r.titles.some((t) => /^goal 30, max loss 60: [\d.]+% reach the goal, [\d.]+ lost per run/.test(t)));
    assert.ok(r.titles.some((t) => /^goal 30, max loss 60: Quillon's [\d.]+% is [\d.]+% of the best possible [\d.]+%$/.test(t)));
});

test("the length chart shows both games' curves, axes in spins and time", async () => {
    const svg = path.join(charts.folder, "length.svg");
    runProgram("odds", "--no-estimate", "--goal", "20", "--max-loss", "60", "--mode", "Conservative",
        "--chart", svg);
    const r = await rendered(svg);
    for (const label of ["How long a run lasts", "share of runs over", "spins (time at the table, 25 s a round)",
        "simulator: mean", "live run: mean", "50%", "90%", "0 min"]) {
        hasText(r.texts, label);
    }
    assert.equal(r.curves, 2);
});

test("the outcomes chart shows both modes' bars by table maximum with its legend", async () => {
    const svg = path.join(charts.folder, "outcomes.svg");
    runProgram("odds", "--no-estimate", "--goal", "10", "--max-loss", "40", "--outcomes-chart", svg);
    const r = await rendered(svg);
    for (const label of ["Outcomes of a live run by table maximum", "Won", "Lost", "Table Limit", "Tied",
        "table maximum on a dozen or column (N: Normal, C: Conservative)", "chance of each outcome"]) {
        hasText(r.texts, label);
    }
});

test("the README's pictures render with their labels", async () => {
    const docs = path.join(repo, "docs");
    const map = await rendered(path.join(docs, "odds_map.svg"));
    hasText(map.texts, "chance of reaching the goal");
    hasText(map.texts, "Quillon's share of the best possible");
    assert.equal(map.cells, 1200);
    const length = await rendered(path.join(docs, "run_length.svg"));
    hasText(length.texts, "share of runs over");
    assert.ok(fs.existsSync(path.join(docs, "odds_map.csv")));
    const outcomes = await rendered(path.join(docs, "live_outcomes.svg"));
    hasText(outcomes.texts, "chance of each outcome");
});
