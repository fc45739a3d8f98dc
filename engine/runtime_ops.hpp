// Small runtime operations the engine's functions share, each doing what the
// equivalent line of Python would do.
#pragma once

#include "common/call.hpp"
#include "engine/engine_state.hpp"

namespace quillon {

// `raise made` for the object a call of the namespace's exception class gave:
// an instance is raised as it is, a class is instantiated, anything else is
// the runtime's TypeError.
[[noreturn]] inline void raise_object(PyObject *made)
{
    if (PyExceptionInstance_Check(made)) {
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(made)), made);
    }
    else if (PyExceptionClass_Check(made)) {
        PyErr_SetNone(made);
    }
    else {
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    }
    qpy::throw_error();
}

// Runs `body` in place of a call of the published function `qualname`: an
// error leaving it carries that function's traceback entry, as it would had
// the call gone through the function object.
template <class Body>
auto as_published(const char *qualname, Body &&body) -> decltype(body())
{
    try {
        return std::forward<Body>(body)();
    }
    catch (const qpy::ThreadExit &) {
        throw;
    }
    catch (...) {
        qpy::translate_current_exception();
    }
    qpy::add_traceback(kSourceName, qualname);
    qpy::throw_error();
}

}  // namespace quillon
