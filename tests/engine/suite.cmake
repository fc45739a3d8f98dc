# Extensions for tests and benchmarks only, built into build/probes beside
# (never into) the modules: the cent-rounding probe of the engine suite and
# the spin floor of bench/estimate_bench.py.
set(QUILLON_PROBE_DIR ${CMAKE_BINARY_DIR}/probes)
function(quillon_probe name source)
  quillon_extension(${name} ${source})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${QUILLON_PROBE_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${QUILLON_PROBE_DIR})
endfunction()
quillon_probe(_cents_probe ${CMAKE_CURRENT_LIST_DIR}/_cents_probe.cpp)
quillon_probe(_spin_floor ${CMAKE_SOURCE_DIR}/bench/_spin_floor.cpp)
set_property(TEST python.engine APPEND PROPERTY ENVIRONMENT "QUILLON_PROBE_DIR=${QUILLON_PROBE_DIR}")
