// The four texts the installer adds to the host's web UI. Their first and last
// characters are part of the contract: they decide how each text joins the
// host's lines around its anchor, and the controls block and the toggle
// function rely on the host's lines after the anchor to close them.
#pragma once

#include <string_view>

namespace quillon::ui {

// The strategy's entry in the host's strategy select (`code1`).
extern const std::string_view kStrategyOption;
// Containers, selects and number inputs of the strategy's settings (`code2`);
// leaves its last container open.
extern const std::string_view kControls;
// The call that sets the controls up (`code3`).
extern const std::string_view kToggleCall;
// The function that shows, hides, requires and checks the controls (`code4`);
// ends inside its last listener's else branch.
extern const std::string_view kToggleFunction;

}  // namespace quillon::ui
