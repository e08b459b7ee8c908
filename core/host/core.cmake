# The command side of the host, free of GTK: the command table and argument
# decoding, the task runtime, and the services put in place at start-up.
add_library(sorvane_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_services.cpp
)
target_include_directories(sorvane_core PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(sorvane_core PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(sorvane_core PUBLIC sorvane_blocker Threads::Threads PRIVATE sorvane_warnings)

if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
  add_executable(core_tests
    ${CMAKE_CURRENT_LIST_DIR}/tests/dispatcher_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/runtime_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/core_services_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/concurrency_test.cpp
  )
  target_link_libraries(core_tests PRIVATE sorvane_core sorvane_warnings GTest::gtest_main)
  gtest_discover_tests(core_tests DISCOVERY_TIMEOUT 30)
endif()
