# Extensions for tests and benchmarks only, built into build/probes beside
# (never into) the modules: the cent-rounding probe of the engine suite and
# the spin floor of bench/estimate_bench.py.
set(QUILLON_PROBE_DIR ${CMAKE_BINARY_DIR}/probes)
foreach(probe _cents_probe _spin_floor)
  if(probe STREQUAL "_cents_probe")
    set(source ${CMAKE_CURRENT_LIST_DIR}/_cents_probe.cpp)
  else()
    set(source ${CMAKE_SOURCE_DIR}/bench/_spin_floor.cpp)
  endif()
  quillon_extension(${probe} ${source})
  set_target_properties(${probe} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${QUILLON_PROBE_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${QUILLON_PROBE_DIR})
endforeach()
if(TEST python.engine)
  set_property(TEST python.engine APPEND PROPERTY ENVIRONMENT "QUILLON_PROBE_DIR=${QUILLON_PROBE_DIR}")
endif()
