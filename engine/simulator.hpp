// The simulated run as the evaluations call it without going through the
// published function object.
#pragma once

#include "engine/engine_state.hpp"
#include "engine/spin_source.hpp"
#include "rules/amount.hpp"
#include "rules/simulation.hpp"

#include <array>

namespace quillon {

// base_unit, initial_balance, goal, max_loss (borrowed).
using SimulatorArgs = std::array<PyObject *, 4>;

// The four amounts as native amounts, when all of them are exact floats or
// small exact ints; they are immutable, so an estimate converts them once.
struct NativeSettings {
    bool exact = false;
    RunSettings<NativeArith> amounts;
};

NativeSettings native_settings(const SimulatorArgs &args);

// One run of Quillon_Simulator on `spins`: true for "yes".
bool simulate(EngineState &st, const SimulatorArgs &args, const NativeSettings &native,
              SpinSource &spins);

inline bool simulate(EngineState &st, const SimulatorArgs &args, SpinSource &spins)
{
    return simulate(st, args, native_settings(args), spins);
}

}  // namespace quillon
