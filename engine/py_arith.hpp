// Amount arithmetic on runtime objects, for the stake progression core.
//
// PyArith is the general policy: every operation goes through the runtime's
// number protocol, so Decimal, Fraction, huge integers and subclasses behave
// exactly as they would in the runtime. Rounding calls whatever `round` the
// module namespace binds now; only when that is the runtime's own round and
// the value is an exact float or int does it take the native (bit-identical)
// shortcut.
//
// to_amount()/to_object() move between runtime objects and the native Amount
// of rules/amount.hpp for the fast paths.
#pragma once

#include "common/amount_object.hpp"
#include "engine/engine_state.hpp"
#include "rules/amount.hpp"
#include "rules/cents.hpp"

namespace quillon {

// True when `o` is an exact int or float that native amounts represent with
// the runtime's own semantics; fills `out`.
inline bool to_amount(PyObject *o, Amount &out) { return native_amount(o, out, kMaxNativeInt); }

class PyArith {
  public:
    using Value = qpy::Ref;

    explicit PyArith(EngineState &st) : st_(st) {}

    static qpy::Ref zero() { return qpy::integer(0); }

    static qpy::Ref add(const qpy::Ref &a, const qpy::Ref &b)
    {
        return qpy::Ref::require(PyNumber_Add(a.get(), b.get()));
    }
    static qpy::Ref sub(const qpy::Ref &a, const qpy::Ref &b)
    {
        return qpy::Ref::require(PyNumber_Subtract(a.get(), b.get()));
    }
    // k * v: the constant stands on the left, as in the strategy's formulas.
    static qpy::Ref mul(int k, const qpy::Ref &v)
    {
        qpy::Ref factor = qpy::integer(k);
        return qpy::Ref::require(PyNumber_Multiply(factor.get(), v.get()));
    }
    static qpy::Ref half(const qpy::Ref &v)
    {
        qpy::Ref two = qpy::integer(2);
        return qpy::Ref::require(PyNumber_TrueDivide(v.get(), two.get()));
    }

    // round(v, 2) with the module namespace's round.
    qpy::Ref round(const qpy::Ref &v)
    {
        // Held for the call: a round that rebinds the name drops the
        // namespace's reference to itself.
        qpy::Ref fn = st_.lookup(st_.round);
        if (fn.get() == st_.builtin_round.get()) {
            if (PyFloat_CheckExact(v.get())) {
                return qpy::real(round_cents(PyFloat_AS_DOUBLE(v.get())));
            }
            if (PyLong_CheckExact(v.get())) {
                return v;
            }
        }
        qpy::Ref digits = qpy::integer(2);
        return qpy::call(fn.get(), v.get(), digits.get());
    }

    static bool ge(const qpy::Ref &a, const qpy::Ref &b)
    {
        return qpy::compare(a.get(), b.get(), Py_GE);
    }
    static bool gt(const qpy::Ref &a, const qpy::Ref &b)
    {
        return qpy::compare(a.get(), b.get(), Py_GT);
    }
    static bool lt(const qpy::Ref &a, const qpy::Ref &b)
    {
        return qpy::compare(a.get(), b.get(), Py_LT);
    }
    static bool le(const qpy::Ref &a, const qpy::Ref &b)
    {
        return qpy::compare(a.get(), b.get(), Py_LE);
    }
    static bool eq(const qpy::Ref &a, const qpy::Ref &b)
    {
        return qpy::compare(a.get(), b.get(), Py_EQ);
    }

    // True while `round` in the namespace is the runtime's own, which is what
    // native amounts assume.
    bool native_rounding() { return st_.binds(st_.round, st_.builtin_round.get()); }

  private:
    EngineState &st_;
};

}  // namespace quillon
