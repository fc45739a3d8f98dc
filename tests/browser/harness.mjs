// Headless Chromium over a copy of the sample host page on which the built
// installer's import has run, and the host's side of saving the form.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { after, before } from "node:test";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "..", "..");

export const DIFFERENT = "The second choice must be different from the first one!";

function python() {
    return process.env.QUILLON_PYTHON || path.join(repo, "scripts", "python312");
}

// The host side under the project's runtime; what it prints, as text.
function hostSide(command, argument, env = {}) {
    return execFileSync(python(), [path.join(here, "host_side.py"), command, argument], {
        encoding: "utf8",
        env: { ...process.env, ...env },
    });
}

function chromiumExecutable() {
    if (process.env.QUILLON_CHROMIUM) {
        return process.env.QUILLON_CHROMIUM;
    }
    const folders = (process.env.PATH || "").split(path.delimiter).concat(["/usr/bin"]);
    for (const folder of folders) {
        for (const name of ["chromium", "chromium-browser"]) {
            const candidate = path.join(folder, name);
            try {
                fs.accessSync(candidate, fs.constants.X_OK);
                return candidate;
            } catch {
                // not here
            }
        }
    }
    throw new Error("Chromium not found: scripts/setup installs the Debian package chromium");
}

export function scratchFolder(prefix) {
    return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export function removeFolder(folder) {
    fs.rmSync(folder, { recursive: true, force: true });
}

// A folder holding the sample page after the install; the install must say
// nothing on a page that has all its anchors.
export function installedPage() {
    const folder = scratchFolder("quillon-page-");
    const said = hostSide("page", folder);
    if (said !== "") {
        throw new Error(`the install reported: ${said}`);
    }
    return folder;
}

// The engine's raw settings and the settings record for a saved form, by way
// of the settings file the host writes.
export function settingsFromSavedForm(settings) {
    const appdata = scratchFolder("quillon-appdata-");
    try {
        const folder = path.join(appdata, "Ludora_Roulette");
        fs.mkdirSync(folder);
        fs.writeFileSync(path.join(folder, "form_data.txt"), JSON.stringify(settings));
        return JSON.parse(hostSide("record", appdata, { APPDATA: appdata }));
    } finally {
        removeFolder(appdata);
    }
}

export async function startBrowser() {
    const profile = scratchFolder("quillon-chromium-");
    const args = [
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
    ];
    if (process.getuid?.() === 0) {
        args.push("--no-sandbox");
    }
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: chromiumExecutable(),
        headless: true,
        args,
    });
    return {
        context,
        async close() {
            await context.close();
            removeFolder(profile);
        },
    };
}

// One freshly loaded page and the moves a user makes on it.
// One installed copy of the page and one browser for the calling test file,
// made before its first case and removed after its last.
export function useInstalledPage() {
    const page = { browser: null, folder: null };
    before(async () => {
        page.folder = installedPage();
        page.browser = await startBrowser();
    });
    after(async () => {
        await page.browser?.close();
        if (page.folder) {
            removeFolder(page.folder);
        }
    });
    return page;
}

// One browser and one scratch folder for the calling test file's charts,
// made before its first case and removed after its last.
export function useChartBrowser() {
    const charts = { browser: null, folder: null };
    before(async () => {
        charts.folder = scratchFolder("quillon-charts-");
        charts.browser = await startBrowser();
    });
    after(async () => {
        await charts.browser?.close();
        if (charts.folder) {
            removeFolder(charts.folder);
        }
    });
    return charts;
}

// The program as scripts/run starts it, on the built modules; what it printed.
export function runProgram(...args) {
    const modules = process.env.QUILLON_MODULE_DIR || path.join(repo, "build", "modules");
    return execFileSync(
        process.env.QUILLON_PYTHON || path.join(repo, "scripts", "python312"),
        ["-m", "quillon_app", ...args],
        {
            cwd: repo,
            encoding: "utf8",
            env: {
                ...process.env,
                PYTHONPATH: [modules, path.join(repo, "host"), repo].join(path.delimiter),
            },
        },
    );
}

export class Form {
    static async open(browser, folder) {
        const page = await browser.context.newPage();
        const form = new Form(page);
        page.on("pageerror", (error) => form.errors.push(error));
        await page.goto(pathToFileURL(path.join(folder, "index.html")).href);
        return form;
    }

    constructor(page) {
        this.page = page;
        this.errors = [];
    }

    control(id) {
        return this.page.locator(`[id="${id}"]`);
    }

    async choose(id, value) {
        await this.control(id).selectOption(value);
    }

    // Typing and leaving the field: the browser's "change" follows.
    async enter(id, value) {
        await this.control(id).fill(value);
        await this.control(id).blur();
    }

    // Typing only: "input" events, no "change".
    async type(id, value) {
        await this.control(id).fill(value);
    }

    async state(id) {
        return this.control(id).evaluate((el) => ({
            hidden: el.classList.contains("hidden"),
            shown: el.checkVisibility(),
            required: el.getAttribute("required"),
            value: el.value,
            message: el.validationMessage === undefined ? undefined : el.validationMessage,
            selectedIndex: el.selectedIndex,
        }));
    }

    async isShown(id) {
        const s = await this.state(id);
        return !s.hidden && s.shown;
    }

    async isRequired(id) {
        return (await this.state(id)).required === "required";
    }

    async message(id) {
        return this.control(id).evaluate((el) => (el.validity.customError ? el.validationMessage : ""));
    }

    // Clicks Save; the saved object, or null when the browser refused.
    async save() {
        await this.page.evaluate(() => {
            delete window.savedSettings;
        });
        await this.page.click("#save_button");
        return this.page.evaluate(() => window.savedSettings ?? null);
    }

    async close() {
        await this.page.close();
    }
}
