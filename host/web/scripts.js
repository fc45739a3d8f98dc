// Settings form of the Rotora stand-in: each strategy's toggle function shows
// its own controls when it is chosen, and saving hands the whole form over as
// one JSON object.

function setRequired(control, flag) {
    if (flag) {
        control.setAttribute("required", "required");
    } else {
        control.removeAttribute("required");
    }
}

function toggleTessellOptions() {
    const strategyDropdown = document.getElementById("option_menu_strategy");
    const pelloranOptions = document.getElementById("pelloran_options");
    const pelloranInput = document.getElementById("pelloran_center_input");

    strategyDropdown.addEventListener("change", function () {
        if (strategyDropdown.value === "Tessell") {
            pelloranOptions.classList.remove("hidden");
            setRequired(pelloranInput, true);
        } else {
            pelloranOptions.classList.add("hidden");
            setRequired(pelloranInput, false);
            pelloranInput.value = "";
        }
    });
}

// The form as the host stores it: every named control's value as text.
function formSettings(form) {
    const settings = {};
    for (const [key, value] of new FormData(form)) {
        settings[key] = value;
    }
    return settings;
}

// The stand-in keeps the last saved object where the desktop host's bridge
// would pick it up and write it to the settings file.
document.getElementById("settings_form").addEventListener("submit", function (event) {
    event.preventDefault();
    window.savedSettings = formSettings(event.target);
    document.getElementById("status").textContent = "Settings saved.";
});

toggleTessellOptions();
