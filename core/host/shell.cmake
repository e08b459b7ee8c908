# The desktop program: window, web view, page scheme, channel, key-value
# store, tray. Two executables from the same sources: `sorvane` and
# `sorvane-automation` (whose web view WebKitWebDriver may drive).

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
find_program(NPM_EXECUTABLE npm REQUIRED)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

set(HOST_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(UI_DIR ${PROJECT_SOURCE_DIR}/ui)

# --- The page, built with Vite and embedded as a GResource bundle. Built into
# this build directory so that several build directories never share output.
set(PAGE_DIST ${CMAKE_CURRENT_BINARY_DIR}/page-dist)
set(PAGE_XML ${CMAKE_CURRENT_BINARY_DIR}/page.gresource.xml)
set(PAGE_C ${CMAKE_CURRENT_BINARY_DIR}/page_resources.c)
file(GLOB_RECURSE PAGE_SOURCES CONFIGURE_DEPENDS ${UI_DIR}/src/* ${UI_DIR}/public/*)
list(APPEND PAGE_SOURCES ${UI_DIR}/index.html ${UI_DIR}/package.json ${UI_DIR}/package-lock.json
  ${UI_DIR}/vite.config.ts ${UI_DIR}/tsconfig.json)
add_custom_command(
  OUTPUT ${PAGE_C}
  COMMAND ${NPM_EXECUTABLE} run --silent build -- --outDir ${PAGE_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -DDIST=${PAGE_DIST} -DOUT=${PAGE_XML} -P ${HOST_DIR}/page_resources.cmake
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${PAGE_DIST} --generate-source --c-name=sorvane_page
    --target=${PAGE_C} ${PAGE_XML}
  WORKING_DIRECTORY ${UI_DIR}
  DEPENDS ${PAGE_SOURCES} ${HOST_DIR}/page_resources.cmake
  COMMENT "Building the page and embedding it"
  VERBATIM)

# --- The host's own resources: the page bridge script and the application icon.
set(HOST_RES_DIR ${HOST_DIR}/resources)
set(HOST_RES_C ${CMAKE_CURRENT_BINARY_DIR}/host_resources.c)
add_custom_command(
  OUTPUT ${HOST_RES_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${HOST_RES_DIR} --generate-source --c-name=sorvane_host
    --target=${HOST_RES_C} ${HOST_RES_DIR}/host.gresource.xml
  DEPENDS ${HOST_RES_DIR}/host.gresource.xml ${HOST_RES_DIR}/bridge.js ${HOST_RES_DIR}/tray-icon.rgba
  VERBATIM)

# Object library: resources register themselves at load time, so their
# objects must reach the executables whole.
add_library(sorvane_resources OBJECT ${PAGE_C} ${HOST_RES_C})
target_link_libraries(sorvane_resources PRIVATE PkgConfig::GLIB)

# --- GTK-free pieces of the shell, unit-tested without a display.
add_library(sorvane_shell_plain STATIC
  ${HOST_DIR}/data_dir.cpp
  ${HOST_DIR}/kv_store.cpp
  ${HOST_DIR}/page_call.cpp
  ${HOST_DIR}/page_files.cpp
)
target_include_directories(sorvane_shell_plain PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(sorvane_shell_plain PUBLIC sorvane_blocker nlohmann_json::nlohmann_json PRIVATE sorvane_warnings)

# --- The GTK shell.
add_library(sorvane_shell STATIC
  ${HOST_DIR}/main_window.cpp
  ${HOST_DIR}/shell_host.cpp
  ${HOST_DIR}/single_instance.cpp
  ${HOST_DIR}/tray.cpp
  ${HOST_DIR}/web_shell.cpp
)
target_link_libraries(sorvane_shell
  PUBLIC sorvane_shell_plain PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::APPINDICATOR
  PRIVATE sorvane_warnings)

function(sorvane_program name)
  add_executable(${name} ${HOST_DIR}/main.cpp ${HOST_DIR}/app.cpp)
  target_link_libraries(${name} PRIVATE sorvane_shell sorvane_resources sorvane_core sorvane_warnings)
endfunction()
sorvane_program(sorvane)
sorvane_program(sorvane-automation)
target_compile_definitions(sorvane-automation PRIVATE SORVANE_AUTOMATION)

# --- Tests: the GTK-free pieces, and the host commands without a display.
if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
  add_executable(shell_tests
    ${HOST_DIR}/tests/kv_store_test.cpp
    ${HOST_DIR}/tests/page_call_test.cpp
    ${HOST_DIR}/tests/page_files_test.cpp
    ${HOST_DIR}/tests/tray_events_test.cpp
    ${HOST_DIR}/tests/data_dir_test.cpp
  )
  target_link_libraries(shell_tests PRIVATE sorvane_shell_plain sorvane_warnings GTest::gtest_main)
  gtest_discover_tests(shell_tests DISCOVERY_TIMEOUT 30)

  add_executable(shell_host_tests ${HOST_DIR}/tests/shell_host_test.cpp ${HOST_DIR}/tests/single_instance_test.cpp)
  target_link_libraries(shell_host_tests PRIVATE sorvane_shell sorvane_warnings GTest::gtest_main)
  gtest_discover_tests(shell_host_tests DISCOVERY_TIMEOUT 30)
endif()
