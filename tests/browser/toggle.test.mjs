// The strategy's controls on the sample host page, after a real install:
// what each choice shows, hides, requires and reports.
import assert from "node:assert/strict";
import { test } from "node:test";

import { DIFFERENT, Form, useInstalledPage } from "./harness.mjs";

const CONTAINERS = [
    "Tarv_container_before",
    "Tarv_dozens_before_options",
    "Tarv_columns_before_options",
    "change-dozens-container-group",
    "Tarv_container_after",
    "Tarv_dozens_after_options",
    "Tarv_columns_after_options",
];

function side(name, Name) {
    const row = (kind, Kind) => ({
        choice: `Tarv ${Kind}s ${Name}`,
        row: `Tarv_${kind}s_${name}_options`,
        inputs: [`Tarv_first_${kind}_bet_${name}`, `Tarv_second_${kind}_bet_${name}`],
    });
    return {
        name,
        container: `Tarv_container_${name}`,
        select: `option_menu_Tarv_${name}`,
        dozens: row("dozen", "Dozen"),
        columns: row("column", "Column"),
    };
}

const BEFORE = side("before", "Before");
const AFTER = side("after", "After");
const ROWS = [BEFORE, AFTER].flatMap((s) => [
    { side: s, row: s.dozens, other: s.columns },
    { side: s, row: s.columns, other: s.dozens },
]);

const page = useInstalledPage();

// A fresh page for each case; a script error anywhere fails the case.
async function withForm(body) {
    const form = await Form.open(page.browser, page.folder);
    try {
        await body(form);
        assert.deepEqual(form.errors.map(String), []);
    } finally {
        await form.close();
    }
}

// Quillon chosen, and with `side` the after side, its select shown.
async function reach(form, s = BEFORE) {
    await form.choose("option_menu_strategy", "Quillon");
    if (s === AFTER) {
        await form.choose(BEFORE.select, BEFORE.dozens.choice);
        await form.enter(BEFORE.dozens.inputs[0], "1");
        await form.enter(BEFORE.dozens.inputs[1], "2");
        await form.type("change_dozens_Tarv", "2");
    }
}

async function assertRequired(form, ids, flag) {
    for (const id of ids) {
        assert.equal(await form.isRequired(id), flag, `${id} required`);
    }
}

test("the page starts with the strategy's containers hidden", () =>
    withForm(async (form) => {
        for (const id of CONTAINERS) {
            assert.equal(await form.isShown(id), false, id);
        }
        await assertRequired(form, [BEFORE.select, AFTER.select, "change_dozens_Tarv"], false);
    }));

test("choosing Quillon shows the before select and the change count", () =>
    withForm(async (form) => {
        await form.choose("option_menu_strategy", "Quillon");
        assert.equal(await form.isShown("Tarv_container_before"), true);
        assert.equal(await form.isShown("change-dozens-container-group"), true);
        assert.equal(await form.isShown("change_dozens_Tarv"), true);
        await assertRequired(form, [BEFORE.select], true);
        for (const id of CONTAINERS.filter((c) => !["Tarv_container_before", "change-dozens-container-group"].includes(c))) {
            assert.equal(await form.isShown(id), false, id);
        }
        await assertRequired(form, [AFTER.select], false);
        assert.equal(await form.save(), null, "the before option is required");
    }));

test("each option shows its row and requires its inputs", async (t) => {
    for (const { side: s, row, other } of ROWS) {
        await t.test(row.choice, () =>
            withForm(async (form) => {
                await reach(form, s);
                // From the other row, so the switch is seen too.
                await form.choose(s.select, other.choice);
                await form.choose(s.select, row.choice);
                assert.equal(await form.isShown(row.row), true);
                assert.equal(await form.isShown(other.row), false);
                await assertRequired(form, row.inputs, true);
                await assertRequired(form, other.inputs, false);
            }));
    }
});

test("back to the placeholder hides both rows and frees their inputs", async (t) => {
    for (const s of [BEFORE, AFTER]) {
        await t.test(s.name, () =>
            withForm(async (form) => {
                await reach(form, s);
                await form.choose(s.select, s.dozens.choice);
                await form.enter(s.dozens.inputs[0], "2");
                await form.enter(s.dozens.inputs[1], "2");
                assert.equal(await form.message(s.dozens.inputs[1]), DIFFERENT);
                await form.control(s.select).evaluate((select) => {
                    select.selectedIndex = 0;
                    select.dispatchEvent(new Event("change"));
                });
                for (const r of [s.dozens, s.columns]) {
                    assert.equal(await form.isShown(r.row), false, r.row);
                    await assertRequired(form, r.inputs, false);
                    assert.equal(await form.message(r.inputs[1]), "");
                }
            }));
    }
});

test("the same choice twice blocks saving until one changes", async (t) => {
    for (const { side: s, row } of ROWS) {
        await t.test(row.choice, () =>
            withForm(async (form) => {
                await reach(form, s);
                if (s === AFTER) {
                    await form.choose(AFTER.select, row.choice);
                } else {
                    await form.choose(BEFORE.select, row.choice);
                }
                const [first, second] = row.inputs;
                await form.enter(first, "2");
                await form.enter(second, "2");
                assert.equal(await form.message(second), DIFFERENT);
                assert.equal(await form.message(first), "");
                assert.equal(await form.save(), null);

                // Changing either input checks again.
                await form.enter(first, "3");
                assert.equal(await form.message(second), "");
                const saved = await form.save();
                assert.notEqual(saved, null, "saved once the choices differ");
                assert.equal(saved[first], "3");
                assert.equal(saved[second], "2");

                await form.enter(second, "3");
                assert.equal(await form.message(second), DIFFERENT);
            }));
    }
});

test("two empty inputs count as the same choice", () =>
    withForm(async (form) => {
        await reach(form);
        await form.choose(BEFORE.select, BEFORE.columns.choice);
        const [first, second] = BEFORE.columns.inputs;
        await form.enter(first, "1");
        await form.enter(second, "2");
        await form.enter(first, "");
        assert.equal(await form.message(second), "");
        await form.enter(second, "");
        assert.equal(await form.message(second), DIFFERENT);
    }));

test("a change count of 1 or more shows and requires the after select", () =>
    withForm(async (form) => {
        await reach(form);
        const steps = [
            ["3", true],
            ["", false],
            ["1", true],
            ["0", false],
            ["0.5", false],
            ["12", true],
            ["-2", false],
        ];
        for (const [count, shown] of steps) {
            await form.type("change_dozens_Tarv", count);
            assert.equal(await form.isShown("Tarv_container_after"), shown, `count ${count}`);
            await assertRequired(form, [AFTER.select], shown);
        }

        // An after row shown meanwhile stays, with its inputs required.
        await form.type("change_dozens_Tarv", "3");
        await form.choose(AFTER.select, AFTER.columns.choice);
        await form.type("change_dozens_Tarv", "");
        assert.equal(await form.isShown("Tarv_container_after"), false);
        assert.equal(await form.isShown(AFTER.columns.row), true);
        assert.equal((await form.state(AFTER.select)).value, AFTER.columns.choice);
        await assertRequired(form, AFTER.columns.inputs, true);
    }));

test("a row that is hidden keeps no message that blocks saving", async (t) => {
    for (const { side: s, row, other } of ROWS) {
        await t.test(`${row.choice}, then ${other.choice}`, () =>
            withForm(async (form) => {
                await reach(form, s);
                await form.choose(s.select, row.choice);
                await form.enter(row.inputs[0], "1");
                await form.enter(row.inputs[1], "1");
                assert.equal(await form.message(row.inputs[1]), DIFFERENT);

                await form.choose(s.select, other.choice);
                assert.equal(await form.message(row.inputs[1]), "");
                await form.enter(other.inputs[0], "1");
                await form.enter(other.inputs[1], "3");
                assert.notEqual(await form.save(), null);
            }));
    }
});

test("leaving the strategy hides and resets its controls", () =>
    withForm(async (form) => {
        await reach(form, AFTER);
        await form.enter(BEFORE.dozens.inputs[1], "1");
        await form.type("change_dozens_Tarv", "3");
        await form.choose(AFTER.select, AFTER.columns.choice);
        await form.enter(AFTER.columns.inputs[0], "2");
        await form.enter(AFTER.columns.inputs[1], "2");
        assert.equal(await form.message(BEFORE.dozens.inputs[1]), DIFFERENT);
        assert.equal(await form.message(AFTER.columns.inputs[1]), DIFFERENT);

        await form.choose("option_menu_strategy", "Tessell");
        for (const s of [BEFORE, AFTER]) {
            assert.equal(await form.isShown(s.container), false, s.container);
            const select = await form.state(s.select);
            assert.equal(select.selectedIndex, 0, s.select);
            assert.equal(select.value, "");
            assert.equal(select.required, null);
            for (const r of [s.dozens, s.columns]) {
                assert.equal((await form.state(r.row)).hidden, true, r.row);
                await assertRequired(form, r.inputs, false);
                assert.equal(await form.message(r.inputs[1]), "", r.inputs[1]);
            }
        }
        // The change count and the typed numbers are left as they were.
        assert.equal(await form.isShown("change-dozens-container-group"), true);
        assert.equal((await form.state("change_dozens_Tarv")).value, "3");
        assert.equal((await form.state(AFTER.columns.inputs[0])).value, "2");

        // Tessell's own control is now the one to fill.
        assert.equal(await form.save(), null);
        await form.enter("pelloran_center_input", "17");
        const saved = await form.save();
        assert.equal(saved?.option_menu_strategy, "Tessell");
    }));
