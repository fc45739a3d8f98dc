// Tables that say once which object each field of a module state holds.
//
// A state struct declares its Ref fields (or NameSlot fields) and, right
// after it, one table of (member, value) entries. The table drives building
// the objects in the exec step, visiting them and clearing them, so there is
// no second list to keep in step. Two compile-time checks make the table
// complete: its entries name distinct members, and the struct is exactly as
// large as that many fields, so a field without an entry does not compile.
//
//     struct Names { qpy::Ref s_spin_wheel, n_two; };
//     inline constexpr qpy::Field<Names> kNames[] = {
//         {&Names::s_spin_wheel, "spin_wheel"},   // an interned text
//         {&Names::n_two, 2},                     // an int
//     };
//     static_assert(qpy::covers<Names, qpy::Ref>(kNames));
#pragma once

#include "common/call.hpp"
#include "common/namespace.hpp"
#include "common/pyref.hpp"

#include <cstddef>

namespace qpy {

template <class S>
struct Field {
    enum class Kind { text, integer, real, keyword, external };

    Ref S::*member;
    Kind kind;
    const char *text = nullptr;
    long long integer = 0;
    double real = 0.0;

    // A field whose object the exec step makes itself; the table still
    // visits and clears it.
    constexpr explicit Field(Ref S::*m) : member(m), kind(Kind::external) {}
    constexpr Field(Ref S::*m, const char *t) : member(m), kind(Kind::text), text(t) {}
    constexpr Field(Ref S::*m, int v) : member(m), kind(Kind::integer), integer(v) {}
    constexpr Field(Ref S::*m, double v) : member(m), kind(Kind::real), real(v) {}

    // The one-element tuple of an interned keyword name, as a vectorcall
    // takes its keyword names.
    static constexpr Field keyword(Ref S::*m, const char *name)
    {
        Field f(m, name);
        f.kind = Kind::keyword;
        return f;
    }

    Ref make() const
    {
        switch (kind) {
        case Kind::integer:
            return qpy::integer(integer);
        case Kind::real:
            return qpy::real(real);
        case Kind::keyword: {
            Ref name = interned(text);
            return Ref::require(PyTuple_Pack(1, name.get()));
        }
        case Kind::text:
        case Kind::external:
            break;
        }
        return interned(text);
    }
};

// A namespace name the state's functions look up at every use.
template <class S>
struct SlotField {
    NameSlot S::*member;
    const char *name;
};

template <class Entry, std::size_t N>
constexpr bool distinct_members(const Entry (&table)[N])
{
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = i + 1; j < N; ++j) {
            if (table[i].member == table[j].member) {
                return false;
            }
        }
    }
    return true;
}

// True when `table` names every field of S once (S holds only fields of
// type T).
template <class S, class T, class Entry, std::size_t N>
constexpr bool covers(const Entry (&table)[N])
{
    return distinct_members(table) && sizeof(S) == N * sizeof(T);
}

template <class S, std::size_t N>
void build_fields(S &s, const Field<S> (&table)[N])
{
    for (const Field<S> &f : table) {
        if (f.kind != Field<S>::Kind::external) {
            s.*f.member = f.make();
        }
    }
}

template <class S, std::size_t N>
void init_slots(S &s, const SlotField<S> (&table)[N])
{
    for (const SlotField<S> &f : table) {
        (s.*f.member).init(f.name);
    }
}

// f(field) for every field the table names.
template <class S, class Entry, std::size_t N, class F>
void for_each_field(S &s, const Entry (&table)[N], F &&f)
{
    for (const Entry &e : table) {
        f(s.*e.member);
    }
}

}  // namespace qpy
