// libFuzzer driver of the settings fuzz target: embeds the runtime, imports
// settings_target.py (beside this file) with the sanitizer build's engine on
// the path, and hands it each input. The checks are in the Python file; an
// exception leaving it is a finding, so it is printed and the run aborted,
// which makes libFuzzer keep the input.
//
// Built only in the sanitizer build (tests/hardening/suite.cmake), where the
// engine carries coverage hooks for this driver. QUILLON_FUZZ_PATH is the
// module search path, set by the build.
#include "common/call.hpp"
#include "common/pyref.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// settings_target.one_input, kept for the life of the process.
qpy::Ref one_input;

[[noreturn]] void finding()
{
    PyErr_Print();
    std::fflush(stderr);
    std::abort();
}

void start_runtime()
{
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    // libFuzzer owns the signals; Ctrl-C ends the fuzzing, not one input.
    config.install_signal_handlers = 0;
    PyStatus status = PyConfig_SetBytesString(&config, &config.pythonpath_env, QUILLON_FUZZ_PATH);
    if (!PyStatus_Exception(status)) {
        status = Py_InitializeFromConfig(&config);
    }
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        Py_ExitStatusException(status);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/)
{
    start_runtime();
    try {
        qpy::Ref target = qpy::Ref::require(PyImport_ImportModule("settings_target"));
        one_input = qpy::getattr(target.get(), qpy::text("one_input").get());
    }
    catch (const qpy::PyErrOccurred &) {
        finding();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        qpy::Ref input = qpy::Ref::require(PyBytes_FromStringAndSize(
            reinterpret_cast<const char *>(data), static_cast<Py_ssize_t>(size)));
        qpy::call(one_input.get(), input.get());
    }
    catch (const qpy::PyErrOccurred &) {
        finding();
    }
    return 0;
}
