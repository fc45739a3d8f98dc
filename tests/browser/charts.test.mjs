// The charts the program writes, rendered by headless Chromium as a person
// opens them: every label there, inside the picture and not on top of
// another. QUILLON_SCREENSHOTS=DIR keeps a PNG of each for a look.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

import { runProgram, useChartBrowser, useInstalledPage } from "./harness.mjs";

const charts = useChartBrowser();

// The chart in a page of its own; its text elements with their boxes.
async function render(file, name) {
    const page = await charts.browser.context.newPage();
    await page.goto(pathToFileURL(file).href);
    const svg = page.locator("svg");
    const box = await svg.boundingBox();
    const texts = await page.locator("svg text").evaluateAll((elements) =>
        elements.map((el) => {
            const b = el.getBoundingClientRect();
            return {
                text: el.textContent,
                cls: el.getAttribute("class"),
                left: b.left,
                right: b.right,
                top: b.top,
                bottom: b.bottom,
            };
        }),
    );
    if (process.env.QUILLON_SCREENSHOTS) {
        fs.mkdirSync(process.env.QUILLON_SCREENSHOTS, { recursive: true });
        await svg.screenshot({ path: path.join(process.env.QUILLON_SCREENSHOTS, `${name}.png`) });
    }
    await page.close();
    return { box, texts };
}

function inside(box, t) {
    return t.left >= box.x - 0.5 && t.right <= box.x + box.width + 0.5 &&
        t.top >= box.y - 0.5 && t.bottom <= box.y + box.height + 0.5;
}

function overlap(a, b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

function assertReadable({ box, texts }, labels) {
    const shown = texts.map((t) => t.text);
    for (const label of labels) {
        assert.ok(
            shown.some((s) => (label instanceof RegExp ? label.test(s) : s === label)),
            `${label} not among ${JSON.stringify(shown)}`,
        );
    }
    for (const t of texts) {
        assert.ok(inside(box, t), `"${t.text}" runs out of the picture`);
    }
    for (let i = 0; i < texts.length; i++) {
        for (let j = i + 1; j < texts.length; j++) {
            assert.ok(!overlap(texts[i], texts[j]), `"${texts[i].text}" covers "${texts[j].text}"`);
        }
    }
}

test("the live chart of a session", async () => {
    const out = path.join(charts.folder, "session");
    const said = runProgram("session", "--seed", "3", "--no-estimate", "--out", out,
        "--currency", "EUR", "--goal", "40", "--max-loss", "150");
    const chart = said.match(/^Chart:\s+(.*)$/m)[1];
    const spins = said.match(/^Spins:\s+(\d+)$/m)[1];
    const balance = said.match(/^Final balance:\s+(\S+) EUR/m)[1];
    assertReadable(await render(chart, "live_graph"), [
        "Live Stats: Quillon",
        new RegExp(`^After ${spins} spins: balance ${balance} EUR, next stake [\\d.]+ EUR$`),
        "Balance (EUR)",
        "Spins",
        "Balance",
        "start 200.00 EUR",
        "goal 240.00 EUR",
        "loss limit 50.00 EUR",
        "goal 240.00",
        "loss limit 50.00",
    ]);
});

test("the chart of the best base unit", async () => {
    const chart = path.join(charts.folder, "best.svg");
    runProgram("best", "--units", "0.5,1,2,5,25", "--goal", "20", "--chart", chart);
    assertReadable(await render(chart, "best"), [
        "Chance of reaching the goal: balance 200, goal 20, max loss 200, single-zero wheel",
        "0.5", "1", "2", "5", "25",
        "base unit (log scale)",
        "chance of reaching the goal",
        /^best \d+\.\d\d%$/,
        /95% spread of a 10000-run estimate/,
    ]);
});

const page = useInstalledPage();

test("the sample page shows the whole hint of the change count", async () => {
    const tab = await page.browser.context.newPage();
    try {
        await tab.goto(pathToFileURL(path.join(page.folder, "index.html")).href);
        await tab.selectOption("#option_menu_strategy", "Quillon");
        await tab.selectOption("#option_menu_Tarv_before", "Tarv Dozens Before");
        await tab.fill("#Tarv_first_dozen_bet_before", "1");
        await tab.fill("#Tarv_second_dozen_bet_before", "3");
        await tab.locator("#Tarv_second_dozen_bet_before").blur();
        const input = tab.locator("#change_dozens_Tarv");
        await input.waitFor({ state: "visible" });
        const fits = await input.evaluate((el) => {
            const style = getComputedStyle(el);
            const ctx = document.createElement("canvas").getContext("2d");
            ctx.font = `${style.fontSize} ${style.fontFamily}`;
            const padding = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
            return { need: ctx.measureText(el.placeholder).width, room: el.clientWidth - padding };
        });
        // clientWidth is whole pixels
        assert.ok(fits.need <= fits.room + 1, `the hint needs ${fits.need}px, has ${fits.room}px`);
        if (process.env.QUILLON_SCREENSHOTS) {
            await tab.screenshot({
                path: path.join(process.env.QUILLON_SCREENSHOTS, "sample_page.png"),
                fullPage: true,
            });
        }
    } finally {
        await tab.close();
    }
});
