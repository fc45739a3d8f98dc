"""The sanitizer check: the suites of tests/ against the ASan+UBSan build.

build-asan/ is configured from the same CMakeLists as build/, by clang with
QUILLON_SANITIZE on, so it registers the same CTest entries. Each Python
suite runs exactly as its entry python.<suite> there says (command, working
folder, environment), with the sanitizer runtime preloaded into the
interpreter and the settings below added. Every report is written to a file
under build-asan/reports/<suite>/, so that one from a child process the tests
start counts as well: any report fails the suite, and its text is shown.

    scripts/sanitize                  build, then every Python suite and the C++ tests
    scripts/sanitize build            configure and build build-asan/ only
    scripts/sanitize suite NAME...    the named suites of tests/ (cpp: the C++ tests)
    scripts/sanitize python ARGS...   the interpreter under the sanitizers
"""

import json
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-asan")
PYTHON = subprocess.run(
    [os.path.join(ROOT, "scripts", "python312"), "--which"],
    check=True,
    capture_output=True,
    text=True,
).stdout.strip()
SUPPRESSIONS = os.path.join(ROOT, "tests", "hardening", "lsan.supp")


def fail(message):
    print(f"sanitize: {message}", file=sys.stderr)
    sys.exit(1)


def build():
    # Configured every time: a suite folder gains its first test file
    # without any folder listing changing.
    subprocess.run(
        [
            "cmake",
            "-S",
            ROOT,
            "-B",
            BUILD,
            "-G",
            "Ninja",
            f"-DPython3_EXECUTABLE={PYTHON}",
            "-DCMAKE_CXX_COMPILER=clang++",
            "-DQUILLON_SANITIZE=ON",
        ],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    subprocess.run(["cmake", "--build", BUILD], check=True)


def runtime_library():
    path = subprocess.run(
        ["clang", "-print-file-name=libclang_rt.asan-x86_64.so"],
        check=True,
        capture_output=True,
        text=True,
    ).stdout.strip()
    if not os.path.isfile(path):
        fail(f"no ASan runtime at {path} (libclang-rt-14-dev)")
    return path


def sanitizer_environment(reports, preload):
    env = {
        # Halt at the first report; leaks on. Stack-use-after-return and the
        # initialisation order check cost little here.
        "ASAN_OPTIONS": ":".join(
            [
                "detect_leaks=1",
                "halt_on_error=1",
                "detect_stack_use_after_return=1",
                "check_initialization_order=1",
                "strict_string_checks=1",
                f"log_path={reports}/asan",
            ]
        ),
        "UBSAN_OPTIONS": f"print_stacktrace=1:halt_on_error=1:log_path={reports}/ubsan",
        "LSAN_OPTIONS": f"suppressions={SUPPRESSIONS}:print_suppressions=0",
    }
    if preload:
        # The interpreter is not instrumented: the runtime has to come first,
        # and its objects go through malloc so that ASan sees them too.
        env["LD_PRELOAD"] = runtime_library()
        env["PYTHONMALLOC"] = "malloc"
    return env


def run_checked(name, command, cwd, extra_env, preload=True):
    """Runs one command under the sanitizers; False when it failed or reported."""
    reports = os.path.join(BUILD, "reports", name)
    shutil.rmtree(reports, ignore_errors=True)
    os.makedirs(reports)
    env = dict(os.environ)
    env.update(extra_env)
    env.update(sanitizer_environment(reports, preload))
    status = subprocess.run(command, cwd=cwd, env=env).returncode
    found = sorted(os.listdir(reports))
    for report in found:
        with open(os.path.join(reports, report), errors="replace") as f:
            sys.stderr.write(f"== sanitizer report {report}\n{f.read()}\n")
    if found:
        print(f"sanitize: {len(found)} report(s) in {reports}", file=sys.stderr)
    return status == 0 and not found


def ctest_entries():
    out = subprocess.run(
        ["ctest", "--show-only=json-v1"], cwd=BUILD, check=True, capture_output=True, text=True
    ).stdout
    entries = {}
    for test in json.loads(out)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = dict(item.split("=", 1) for item in props.get("ENVIRONMENT", []))
        entries[test["name"]] = (test["command"], props.get("WORKING_DIRECTORY", ROOT), env)
    return entries


def python_suites(entries):
    return sorted(name[len("python.") :] for name in entries if name.startswith("python."))


def run_suite(name, entries):
    if name == "cpp":
        # The C++ tests link the runtime themselves.
        binary = os.path.join(BUILD, "tests", "quillon_unit_tests")
        if not os.path.exists(binary):
            fail("build-asan/ holds no C++ tests (scripts/sanitize build)")
        return run_checked("cpp", [binary], ROOT, {}, preload=False)
    entry = entries.get(f"python.{name}")
    if entry is None:
        fail(
            f"build-asan/ registers no suite python.{name}; known: "
            + " ".join(python_suites(entries))
            + " (scripts/sanitize build)"
        )
    command, cwd, env = entry
    return run_checked(name, command, cwd, env)


def main(argv):
    if not argv or argv[0] not in ("build", "suite", "python"):
        if argv:
            sys.exit(__doc__)
        build()
        entries = ctest_entries()
        names = python_suites(entries) + ["cpp"]
    elif argv[0] == "build":
        build()
        return
    elif argv[0] == "python":
        ok = run_checked(
            f"python.{os.getpid()}",
            [PYTHON] + argv[1:],
            os.getcwd(),
            {
                "PYTHONPATH": os.pathsep.join(
                    [os.path.join(BUILD, "modules"), os.path.join(ROOT, "host"), ROOT]
                ),
                "QUILLON_MODULE_DIR": os.path.join(BUILD, "modules"),
                "PYTHONDONTWRITEBYTECODE": "1",
            },
        )
        sys.exit(0 if ok else 1)
    else:
        if not os.path.exists(os.path.join(BUILD, "build.ninja")):
            fail("build-asan/ is not configured (scripts/sanitize build)")
        entries = ctest_entries()
        names = argv[1:]
    failed, times = [], []
    for name in names:
        start = time.monotonic()
        if not run_suite(name, entries):
            failed.append(name)
        times.append(f"{name} {time.monotonic() - start:.1f}s")
    print("sanitize: " + ", ".join(times), file=sys.stderr)
    if failed:
        fail("failed: " + " ".join(failed))


if __name__ == "__main__":
    main(sys.argv[1:])
