// End to end: the form the sample page saves, written as the host's settings
// file, read by the engine and turned into the settings record.
import assert from "node:assert/strict";
import { test } from "node:test";

import { Form, settingsFromSavedForm, useInstalledPage } from "./harness.mjs";

const page = useInstalledPage();

// Each case: the user's moves in order, then what the engine reads.
const CASES = [
    {
        name: "two dozens, no change, conservative",
        moves: [
            ["choose", "mode", "Conservative"],
            ["choose", "option_menu_strategy", "Quillon"],
            ["choose", "option_menu_Tarv_before", "Tarv Dozens Before"],
            ["enter", "Tarv_first_dozen_bet_before", "1"],
            ["enter", "Tarv_second_dozen_bet_before", "3"],
        ],
        // The after select still shows its disabled placeholder, so the form
        // leaves it out and the engine reads nothing there.
        raw: ["Tarv Dozens Before", "1", "3", "", null, "", "", "Conservative"],
        record: ["Tarv Dozens Before", 1, 3, 9999999, null, 1, 3, "Conservative"],
    },
    {
        name: "columns, then dozens after two losses",
        moves: [
            ["choose", "option_menu_strategy", "Quillon"],
            ["choose", "option_menu_Tarv_before", "Tarv Columns Before"],
            ["enter", "Tarv_first_column_bet_before", "2"],
            ["enter", "Tarv_second_column_bet_before", "3"],
            ["type", "change_dozens_Tarv", "2"],
            ["choose", "option_menu_Tarv_after", "Tarv Dozens After"],
            ["enter", "Tarv_first_dozen_bet_after", "1"],
            ["enter", "Tarv_second_dozen_bet_after", "2"],
        ],
        raw: ["Tarv Columns Before", "2", "3", "2", "Tarv Dozens After", "1", "2", "Normal"],
        record: ["Tarv Columns Before", 2, 3, 2, "Tarv Dozens After", 1, 2, "Normal"],
    },
    {
        name: "numbers left in the row given up are not read",
        moves: [
            ["choose", "option_menu_strategy", "Quillon"],
            ["choose", "option_menu_Tarv_before", "Tarv Dozens Before"],
            ["enter", "Tarv_first_dozen_bet_before", "1"],
            ["enter", "Tarv_second_dozen_bet_before", "2"],
            ["choose", "option_menu_Tarv_before", "Tarv Columns Before"],
            ["enter", "Tarv_first_column_bet_before", "3"],
            ["enter", "Tarv_second_column_bet_before", "1"],
            ["type", "change_dozens_Tarv", "4"],
            ["choose", "option_menu_Tarv_after", "Tarv Columns After"],
            ["enter", "Tarv_first_column_bet_after", "2"],
            ["enter", "Tarv_second_column_bet_after", "1"],
        ],
        raw: ["Tarv Columns Before", "3", "1", "4", "Tarv Columns After", "2", "1", "Normal"],
        record: ["Tarv Columns Before", 3, 1, 4, "Tarv Columns After", 2, 1, "Normal"],
    },
    {
        name: "change count cleared after an after choice",
        moves: [
            ["choose", "option_menu_strategy", "Quillon"],
            ["choose", "option_menu_Tarv_before", "Tarv Dozens Before"],
            ["enter", "Tarv_first_dozen_bet_before", "2"],
            ["enter", "Tarv_second_dozen_bet_before", "3"],
            ["type", "change_dozens_Tarv", "1"],
            ["choose", "option_menu_Tarv_after", "Tarv Dozens After"],
            ["enter", "Tarv_first_dozen_bet_after", "3"],
            ["enter", "Tarv_second_dozen_bet_after", "1"],
            // Given up again: the after choice and its numbers stay in the form.
            ["type", "change_dozens_Tarv", ""],
        ],
        raw: ["Tarv Dozens Before", "2", "3", "", "Tarv Dozens After", "3", "1", "Normal"],
        record: ["Tarv Dozens Before", 2, 3, 9999999, "Tarv Dozens After", 3, 1, "Normal"],
    },
];

test("the saved form gives the engine's settings", async (t) => {
    for (const c of CASES) {
        await t.test(c.name, async () => {
            const form = await Form.open(page.browser, page.folder);
            try {
                for (const [move, id, value] of c.moves) {
                    await form[move](id, value);
                }
                const saved = await form.save();
                assert.notEqual(saved, null, "the browser refused to save");
                assert.equal(saved.option_menu_strategy, "Quillon");
                const { raw, record } = settingsFromSavedForm(saved);
                assert.deepEqual(raw, c.raw);
                assert.deepEqual(record, c.record);
                assert.deepEqual(form.errors.map(String), []);
            } finally {
                await form.close();
            }
        });
    }
});
