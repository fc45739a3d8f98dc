# Browser tests: the installed strategy controls on the sample host page in
# headless Chromium (Debian's package), driven by playwright-core from the
# lockfile here; nothing downloads a browser. One CTest entry per *.test.mjs.
find_program(QUILLON_NODE node)
find_program(QUILLON_NPM npm)
if(NOT QUILLON_NODE OR NOT QUILLON_NPM)
  message(WARNING "node and npm not found: the browser tests are not registered")
  return()
endif()

set(QUILLON_BROWSER_DIR ${CMAKE_CURRENT_LIST_DIR})
add_test(NAME browser.npm_ci
  COMMAND sh -c "[ -d node_modules/playwright-core ] || '${QUILLON_NPM}' ci --no-audit --no-fund --loglevel=error"
  WORKING_DIRECTORY ${QUILLON_BROWSER_DIR})
set_tests_properties(browser.npm_ci PROPERTIES FIXTURES_SETUP quillon_browser_deps)

file(GLOB QUILLON_BROWSER_TESTS CONFIGURE_DEPENDS ${QUILLON_BROWSER_DIR}/*.test.mjs)
foreach(test_file ${QUILLON_BROWSER_TESTS})
  get_filename_component(test_name ${test_file} NAME)
  string(REPLACE ".test.mjs" "" test_name ${test_name})
  add_test(NAME browser.${test_name}
    COMMAND ${QUILLON_NODE} --test ${test_file}
    WORKING_DIRECTORY ${QUILLON_BROWSER_DIR})
  set_tests_properties(browser.${test_name} PROPERTIES
    FIXTURES_REQUIRED quillon_browser_deps
    ENVIRONMENT "QUILLON_PYTHON=${Python3_EXECUTABLE};QUILLON_MODULE_DIR=${QUILLON_MODULE_DIR};PYTHONDONTWRITEBYTECODE=1"
    TIMEOUT 600)
endforeach()
