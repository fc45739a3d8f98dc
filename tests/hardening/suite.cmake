# Hardening checks as CTest entries of the main build:
#   asan.build, asan.python.<suite>, asan.cpp   the sanitizer run (scripts/sanitize)
#   analyse.clang-tidy, analyse.cppcheck        static analysis (scripts/analyse)
#   analyse.format                              the layout of .clang-format
#   analyse.pylint, analyse.pyformat            flake8 and black on the Python
#   fuzz.settings                               the settings fuzzer (scripts/fuzz)
# The sanitizer build itself (build-asan/, QUILLON_SANITIZE) registers none of
# them: it is the build they run against, and it builds the settings fuzzer,
# which needs the engine built with the sanitizers and coverage hooks.
if(QUILLON_SANITIZE)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # The hooks are no-ops outside a fuzzer (the ASan runtime defines them).
    target_compile_options(Quillon PRIVATE -fsanitize=fuzzer-no-link)
    find_package(Python3 3.12 EXACT REQUIRED COMPONENTS Interpreter Development.Embed)
    add_executable(settings_fuzz ${CMAKE_SOURCE_DIR}/tests/fuzz/settings_harness.cpp)
    target_link_libraries(settings_fuzz PRIVATE quillon_capi quillon_warnings Python3::Python)
    target_compile_options(settings_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_options(settings_fuzz PRIVATE -fsanitize=fuzzer)
    target_compile_definitions(settings_fuzz PRIVATE
      QUILLON_FUZZ_PATH="${QUILLON_MODULE_DIR}:${CMAKE_SOURCE_DIR}/tests/fuzz:${CMAKE_SOURCE_DIR}")
    # The engine, loaded later, binds to the sanitizer and fuzzer symbols here.
    set_target_properties(settings_fuzz PROPERTIES ENABLE_EXPORTS ON
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(settings_fuzz Quillon)
  endif()
  return()
endif()

set(QUILLON_HARDENING_ENV "QUILLON_BUILD=${CMAKE_BINARY_DIR}")

# Configures and builds build-asan/ once for every entry that needs it.
add_test(NAME asan.build COMMAND ${CMAKE_SOURCE_DIR}/scripts/sanitize build
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(asan.build PROPERTIES FIXTURES_SETUP quillon_asan TIMEOUT 900)

# The same folders as the python.<suite> entries, so none is left out.
file(GLOB QUILLON_ASAN_SUITES CONFIGURE_DEPENDS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/*)
foreach(dir ${QUILLON_ASAN_SUITES})
  file(GLOB has_tests ${dir}/test_*.py)
  if(IS_DIRECTORY ${dir} AND has_tests)
    get_filename_component(suite ${dir} NAME)
    add_test(NAME asan.python.${suite}
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/sanitize suite ${suite}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(asan.python.${suite} PROPERTIES
      FIXTURES_REQUIRED quillon_asan TIMEOUT 1200)
  endif()
endforeach()
add_test(NAME asan.cpp COMMAND ${CMAKE_SOURCE_DIR}/scripts/sanitize suite cpp
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(asan.cpp PROPERTIES FIXTURES_REQUIRED quillon_asan TIMEOUT 600)

function(quillon_analysis entry tool)
  add_test(NAME ${entry} COMMAND ${CMAKE_SOURCE_DIR}/scripts/analyse ${tool}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(${entry} PROPERTIES ENVIRONMENT "${QUILLON_HARDENING_ENV}" TIMEOUT 900)
endfunction()
quillon_analysis(analyse.clang-tidy tidy)
quillon_analysis(analyse.cppcheck cppcheck)
quillon_analysis(analyse.format format)
quillon_analysis(analyse.pylint pylint)
quillon_analysis(analyse.pyformat pyformat)

# The settings fuzzer runs like the targets of tests/fuzz/suite.cmake, for
# the same bounded time, from its seeds in tests/fuzz/corpus/settings/.
if(NOT DEFINED QUILLON_FUZZ_SECONDS)
  set(QUILLON_FUZZ_SECONDS 30)
endif()
add_test(NAME fuzz.settings
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz settings ${QUILLON_FUZZ_SECONDS}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(fuzz.settings PROPERTIES
  FIXTURES_REQUIRED quillon_asan ENVIRONMENT "${QUILLON_HARDENING_ENV}" TIMEOUT 600)
