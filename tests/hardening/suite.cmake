# Hardening checks as CTest entries of the main build:
#   asan.build, asan.python.<suite>, asan.cpp   the sanitizer run (scripts/sanitize)
#   analyse.clang-tidy, analyse.cppcheck        static analysis (scripts/analyse)
# The sanitizer build itself (build-asan/, QUILLON_SANITIZE) registers none of
# them: it is the build they run against.
if(QUILLON_SANITIZE)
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

foreach(tool tidy cppcheck)
  if(tool STREQUAL "tidy")
    set(entry analyse.clang-tidy)
  else()
    set(entry analyse.cppcheck)
  endif()
  add_test(NAME ${entry} COMMAND ${CMAKE_SOURCE_DIR}/scripts/analyse ${tool}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(${entry} PROPERTIES ENVIRONMENT "${QUILLON_HARDENING_ENV}" TIMEOUT 900)
endforeach()
