// Between runtime numbers and the native amounts of rules/amount.hpp,
// for the engine's fast paths and the exact odds alike.
#pragma once

#include "common/call.hpp"
#include "rules/amount.hpp"

namespace quillon {

// True when `o` is an exact float, or an exact int of magnitude at most
// `int_limit` (itself at most kMaxNativeInt): an amount native arithmetic computes with exactly as
// the runtime would; fills `out`. Anything else (subclasses, Decimal, larger ints) is false, with
// no error set.
inline bool native_amount(PyObject *o, Amount &out, long long int_limit)
{
    if (PyFloat_CheckExact(o)) {
        out = Amount::given(PyFloat_AS_DOUBLE(o));
        return true;
    }
    if (!PyLong_CheckExact(o)) {
        return false;
    }
    auto *number = reinterpret_cast<PyLongObject *>(o);
    if (PyUnstable_Long_IsCompact(number)) {
        // At most one machine digit: the common case, with no conversion.
        const long long v = PyUnstable_Long_CompactValue(number);
        if (v <= int_limit && v >= -int_limit) {
            out = Amount::integer(v);
            return true;
        }
        return false;
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    if (overflow != 0 || v > int_limit || v < -int_limit) {
        return false;
    }
    out = Amount::integer(v);
    return true;
}

inline qpy::Ref to_object(const Amount &a)
{
    return a.is_int() ? qpy::integer(a.as_int()) : qpy::real(a.value);
}

}  // namespace quillon
