// The unwinding of a thread that the runtime ends.
//
// At exit, CPython ends a daemon thread with pthread_exit as soon as the
// thread asks for the GIL back (after a spin source, a progress callable or a
// sleep released it). glibc carries that out as a forced unwind through every
// frame, ours included. It is not an error and must not be stopped: every
// catch-all lets it through first (`catch (const ThreadExit &) { throw; }`),
// a handler that swallowed it would abort the process, and nothing on its way
// may touch the runtime, which this thread no longer holds. Python-free, so
// that the computing cores can name it too.
#pragma once

#include <cxxabi.h>

namespace qpy {

using ThreadExit = abi::__forced_unwind;

}  // namespace qpy
