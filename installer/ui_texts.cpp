// The installer's UI texts, kept as the host's files will hold them: blanks,
// empty lines and line ends are significant, so the lines of blanks are
// spelled out rather than left to an editor's mercy.
#include "installer/ui_texts.hpp"

namespace quillon::ui {

// Supplies the markup and script by which a host page offers the strategy and its settings. The
// pieces are tied by plain strings: the script finds the controls by their ids and compares select
// values such as "Quillon" and "Tarv Dozens Before" literally, so an id or value changed in the
// markup must change in the script too. Choosing the strategy reveals the "before" select, whose
// choice reveals one row of two number inputs and hides the other. A change count of 1 or more
// reveals the "after" select, which picks its row the same way.
const std::string_view kStrategyOption =
    "\n                                            <option value=\"Quillon\">Quillon</option>\n";

// Starts below the host's copied closing line; the host's repeated closing
// line after it closes `Tarv_columns_after_options`.
const std::string_view kControls =
    "                         \n"
    R"html(                                    <div id="Tarv_container_before" class="hidden">
                                        <select id="option_menu_Tarv_before" name="option_menu_Tarv_before">
                                            <option value="" disabled selected>Select a Tarv option before change:</option>
                                            <option value="Tarv Dozens Before">Two Dozens</option>
                                            <option value="Tarv Columns Before">Two Columns</option>
                                        </select>
                                    </div>
                                    <div id ="Tarv_dozens_before_options" class="input-row hidden">
                                        <div id="first_dozen_bet_before_container">
                                            <input type="number" id="Tarv_first_dozen_bet_before" name="Tarv_first_dozen_bet_before" placeholder="Select a dozen" min="1" max="3">
                                        </div>
                                        <div id="second_dozen_bet_before_container">
                                            <input type="number" id="Tarv_second_dozen_bet_before" name="Tarv_second_dozen_bet_before" placeholder="Select another dozen" min="1" max="3">
                                        </div>
                                    </div>
                                    <div id ="Tarv_columns_before_options" class="input-row hidden">
                                        <div id="first_column_bet_before_container">
                                            <input type="number" id="Tarv_first_column_bet_before" name="Tarv_first_column_bet_before" placeholder="Select a column" min="1" max="3">
                                        </div>
                                        <div id="second_column_bet_before_container">
                                            <input type="number" id="Tarv_second_column_bet_before" name="Tarv_second_column_bet_before" placeholder="Select another column" min="1" max="3">
                                        </div>
                                    </div>
)html"
    "                                    \n"
    R"html(                                    <div id="change-dozens-container-group" class="hidden">
                                        <div class="input-row">
                                            <div id="change_dozens_Tarv_container" class="input-row">
                                                <input type="number" id="change_dozens_Tarv" name="change_dozens_Tarv" placeholder="Change dozens after N consecutive losses" min="1">
                                            </div>
                                        </div>
                                    </div>

                                    <div id="Tarv_container_after" class="hidden">
                                        <select id="option_menu_Tarv_after" name="option_menu_Tarv_after">
                                            <option value="" disabled selected>Select a Tarv option after change:</option>
                                            <option value="Tarv Dozens After">Two Dozens</option>
                                            <option value="Tarv Columns After">Two Columns</option>
                                        </select>
                                    </div>

                                    <div id ="Tarv_dozens_after_options" class="input-row hidden">
                                        <div id="first_dozen_bet_after_container">
                                            <input type="number" id="Tarv_first_dozen_bet_after" name="Tarv_first_dozen_bet_after" placeholder="Select a dozen" min="1" max="3">
                                        </div>
                                        <div id="second_dozen_bet_after_container">
                                            <input type="number" id="Tarv_second_dozen_bet_after" name="Tarv_second_dozen_bet_after" placeholder="Select another dozen" min="1" max="3">
                                        </div>
                                    </div>
                                    <div id ="Tarv_columns_after_options" class="input-row hidden">
                                        <div id="first_column_bet_after_container">
                                            <input type="number" id="Tarv_first_column_bet_after" name="Tarv_first_column_bet_after" placeholder="Select a column" min="1" max="3">
                                        </div>
                                        <div id="second_column_bet_after_container">
                                            <input type="number" id="Tarv_second_column_bet_after" name="Tarv_second_column_bet_after" placeholder="Select another column" min="1" max="3">
                                        </div>
)html";

// The call may stand above the function in the same script scope, since JavaScript hoists function
// declarations. It has to run when the controls are already in the document: getElementById gives
// null for a missing id, and the first addEventListener on null would throw and leave the later
// listeners unattached. One call per page is enough, as each call creates new closures and
// attaches a further set of listeners. The call shows nothing by itself; the containers start
// hidden by their class and react to later change and input events.
const std::string_view kToggleCall = "\ntoggleQuillonOptions();\n";

// The host's three lines repeated after it close, in order, the else branch,
// the change-count listener with its call, and the function itself.
const std::string_view kToggleFunction = R"js(
function toggleQuillonOptions() {
    const strategyDropdown = document.getElementById("option_menu_strategy");
    const TarvOptionsBefore = document.getElementById("Tarv_container_before");
    const TarvInputBefore = document.getElementById("option_menu_Tarv_before");
    const TarvDozensBefore = document.getElementById("Tarv_dozens_before_options");
    const TarvFirstDozenInputBefore = document.getElementById("Tarv_first_dozen_bet_before");
    const TarvSecondDozenInputBefore = document.getElementById("Tarv_second_dozen_bet_before");
    const TarvColumnsBefore = document.getElementById("Tarv_columns_before_options");
    const TarvFirstColumnInputBefore = document.getElementById("Tarv_first_column_bet_before");
    const TarvSecondColumnInputBefore = document.getElementById("Tarv_second_column_bet_before");
    const ChangeDozensContainer = document.getElementById("change-dozens-container-group");
    const ChangeDozensInput = document.getElementById("change_dozens_Tarv");
    const TarvOptionsAfter = document.getElementById("Tarv_container_after");
    const TarvInputAfter = document.getElementById("option_menu_Tarv_after");
    const TarvDozensAfter = document.getElementById("Tarv_dozens_after_options");
    const TarvFirstDozenInputAfter = document.getElementById("Tarv_first_dozen_bet_after");
    const TarvSecondDozenInputAfter = document.getElementById("Tarv_second_dozen_bet_after");
    const TarvColumnsAfter = document.getElementById("Tarv_columns_after_options");
    const TarvFirstColumnInputAfter = document.getElementById("Tarv_first_column_bet_after");
    const TarvSecondColumnInputAfter = document.getElementById("Tarv_second_column_bet_after");

    // Each row: its container, then the input pair whose second one carries
    // the difference message.
    const dozensBefore = [TarvDozensBefore, TarvFirstDozenInputBefore, TarvSecondDozenInputBefore];
    const columnsBefore = [TarvColumnsBefore, TarvFirstColumnInputBefore, TarvSecondColumnInputBefore];
    const dozensAfter = [TarvDozensAfter, TarvFirstDozenInputAfter, TarvSecondDozenInputAfter];
    const columnsAfter = [TarvColumnsAfter, TarvFirstColumnInputAfter, TarvSecondColumnInputAfter];

    function show(element) {
        element.classList.remove("hidden");
    }

    function hide(element) {
        element.classList.add("hidden");
    }

    function makeRequired(control) {
        control.setAttribute("required", "required");
    }

    function makeOptional(control) {
        control.removeAttribute("required");
    }

    function clearMessage(control) {
        control.setCustomValidity("");
    }

    function showRow([row, firstInput, secondInput]) {
        show(row);
        makeRequired(firstInput);
        makeRequired(secondInput);
    }

    // A message left on a hidden input would block saving with nothing on
    // screen to say why.
    function hideRow([row, firstInput, secondInput]) {
        hide(row);
        makeOptional(firstInput);
        makeOptional(secondInput);
        clearMessage(secondInput);
    }

    function chooseRow(choice, dozensChoice, columnsChoice, dozens, columns) {
        if (choice === dozensChoice) {
            showRow(dozens);
            hideRow(columns);
        } else if (choice === columnsChoice) {
            showRow(columns);
            hideRow(dozens);
        } else {
            hideRow(dozens);
            hideRow(columns);
        }
    }

    function resetChoice(container, select, dozens, columns) {
        hide(container);
        select.selectedIndex = 0;
        makeOptional(select);
        hideRow(dozens);
        hideRow(columns);
    }

    function checkDifferent(firstInput, secondInput) {
        if (firstInput.value === secondInput.value) {
            secondInput.setCustomValidity("The second choice must be different from the first one!");
        } else {
            clearMessage(secondInput);
        }
    }

    function validateDozensBefore() {
        checkDifferent(TarvFirstDozenInputBefore, TarvSecondDozenInputBefore);
    }

    function validateColumnsBefore() {
        checkDifferent(TarvFirstColumnInputBefore, TarvSecondColumnInputBefore);
    }

    function validateDozensAfter() {
        checkDifferent(TarvFirstDozenInputAfter, TarvSecondDozenInputAfter);
    }

    function validateColumnsAfter() {
        checkDifferent(TarvFirstColumnInputAfter, TarvSecondColumnInputAfter);
    }

    strategyDropdown.addEventListener("change", function () {
        if (strategyDropdown.value === "Quillon") {
            show(TarvOptionsBefore);
            makeRequired(TarvInputBefore);
            show(ChangeDozensContainer);
        } else {
            resetChoice(TarvOptionsBefore, TarvInputBefore, dozensBefore, columnsBefore);
            resetChoice(TarvOptionsAfter, TarvInputAfter, dozensAfter, columnsAfter);
        }
    });

    TarvInputBefore.addEventListener("change", function () {
        chooseRow(TarvInputBefore.value, "Tarv Dozens Before", "Tarv Columns Before", dozensBefore, columnsBefore);
    });

    TarvFirstDozenInputBefore.addEventListener("change", validateDozensBefore);
    TarvSecondDozenInputBefore.addEventListener("change", validateDozensBefore);
    TarvFirstColumnInputBefore.addEventListener("change", validateColumnsBefore);
    TarvSecondColumnInputBefore.addEventListener("change", validateColumnsBefore);

    TarvInputAfter.addEventListener("change", function () {
        chooseRow(TarvInputAfter.value, "Tarv Dozens After", "Tarv Columns After", dozensAfter, columnsAfter);
    });

    TarvFirstDozenInputAfter.addEventListener("change", validateDozensAfter);
    TarvSecondDozenInputAfter.addEventListener("change", validateDozensAfter);
    TarvFirstColumnInputAfter.addEventListener("change", validateColumnsAfter);
    TarvSecondColumnInputAfter.addEventListener("change", validateColumnsAfter);

    ChangeDozensInput.addEventListener("input", function () {
        if (Number(ChangeDozensInput.value) >= 1) {
            show(TarvOptionsAfter);
            setRequired(TarvInputAfter, true);
        } else {
            hide(TarvOptionsAfter);
            setRequired(TarvInputAfter, false);

)js";

}  // namespace quillon::ui
