// Interned names used by the live run, part of the engine's module state.
#pragma once

#include "pyref.hpp"

namespace quillon {

struct LiveNames {
    qpy::Ref s_is_light;

    // Interns every name; called once by the exec step.
    void init();

    template <class F>
    void for_each_ref(F &&f)
    {
        for (qpy::Ref *ref : {&s_is_light}) {
            f(*ref);
        }
    }
};

}  // namespace quillon
