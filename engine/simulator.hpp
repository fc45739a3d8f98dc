// The simulated run as the evaluations call it without going through the
// published function object.
#pragma once

#include "state.hpp"

#include <array>

namespace quillon {

// base_unit, initial_balance, goal, max_loss (borrowed).
using SimulatorArgs = std::array<PyObject *, 4>;

// One run of Quillon_Simulator: true for "yes".
bool simulate(EngineState &st, const SimulatorArgs &args);

}  // namespace quillon
