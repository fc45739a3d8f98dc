# Fuzz targets: every tests/fuzz/<name>_fuzz.cpp is built with clang's
# libFuzzer and sanitizers, whatever compiler builds the modules, and runs for
# a bounded time as the CTest entry fuzz.<name>, starting from the seeds in
# tests/fuzz/corpus/<name>/. What a run finds new goes to the build tree, so
# the seeds stay as committed; a crash leaves its input in build/fuzz/.
find_program(QUILLON_CLANGXX NAMES clang++ clang++-14)
if(NOT QUILLON_CLANGXX)
  message(WARNING "clang++ not found: the fuzz targets are not built")
  return()
endif()

# Depfiles name their paths as the compiler wrote them.
if(POLICY CMP0116)
  cmake_policy(SET CMP0116 NEW)
endif()

set(QUILLON_FUZZ_SECONDS 30 CACHE STRING "How long each fuzz target runs under CTest")
set(QUILLON_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QUILLON_FUZZ_OUT ${CMAKE_BINARY_DIR}/fuzz)
file(MAKE_DIRECTORY ${QUILLON_FUZZ_OUT})

file(GLOB QUILLON_FUZZ_SOURCES CONFIGURE_DEPENDS ${QUILLON_FUZZ_DIR}/*_fuzz.cpp)
set(QUILLON_FUZZ_BINARIES)
foreach(source ${QUILLON_FUZZ_SOURCES})
  get_filename_component(stem ${source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${stem})
  set(binary ${QUILLON_FUZZ_OUT}/${stem})
  add_custom_command(OUTPUT ${binary}
    COMMAND ${QUILLON_CLANGXX} -std=c++17 -g -O1 -Wall -Wextra -Werror
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            -I${CMAKE_SOURCE_DIR} -MMD -MF ${binary}.d ${source} -o ${binary}
    DEPENDS ${source}
    DEPFILE ${binary}.d
    COMMENT "Building fuzz target ${name}"
    VERBATIM)
  list(APPEND QUILLON_FUZZ_BINARIES ${binary})

  set(work ${QUILLON_FUZZ_OUT}/corpus-${name})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME fuzz.${name}
    COMMAND ${binary} -max_total_time=${QUILLON_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 -artifact_prefix=${QUILLON_FUZZ_OUT}/${name}-
            ${work} ${QUILLON_FUZZ_DIR}/corpus/${name}
    WORKING_DIRECTORY ${QUILLON_FUZZ_OUT})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 600)
endforeach()
add_custom_target(quillon_fuzzers ALL DEPENDS ${QUILLON_FUZZ_BINARIES})
