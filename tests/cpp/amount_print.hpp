// Readable failure messages for native amounts in GoogleTest.
#pragma once

#include "rules/amount.hpp"

#include <ostream>

namespace quillon {

inline void PrintTo(const Amount &v, std::ostream *os)
{
    if (v.is_int()) {
        *os << v.as_int();
    }
    else {
        *os << v.value << " (float)";
    }
}

}  // namespace quillon
