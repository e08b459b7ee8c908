# What the program, its helper, the helper's setup program, the browser
# extension and the package's scripts must agree on, read from
# contract/contract.json (the one place each value is written) into CMake
# variables, and into the C++ header contract/contract.hpp (target
# sorvane_contract). The extension's build reads the same file.
set(SORVANE_CONTRACT_FILE ${CMAKE_CURRENT_LIST_DIR}/contract.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SORVANE_CONTRACT_FILE})
file(READ ${SORVANE_CONTRACT_FILE} sorvane_contract_json)

macro(sorvane_contract_value variable)
  string(JSON ${variable} GET "${sorvane_contract_json}" ${ARGN})
endmacro()

sorvane_contract_value(SORVANE_APP_ID app_id)
sorvane_contract_value(SORVANE_CHROMIUM_EXTENSION_ID extension chromium_id)
sorvane_contract_value(SORVANE_FIREFOX_EXTENSION_ID extension firefox_id)
sorvane_contract_value(SORVANE_HELPER_PROTOCOL_VERSION helper protocol_version)
sorvane_contract_value(SORVANE_HELPER_SERVICE helper service)
sorvane_contract_value(SORVANE_HELPER_SOCKET helper socket)
sorvane_contract_value(SORVANE_HELPER_CONFIG_DIR helper config_dir)
sorvane_contract_value(SORVANE_HELPER_ALLOWED_USERS helper allowed_users)
sorvane_contract_value(SORVANE_HELPER_STATE_DIR helper state_dir)
sorvane_contract_value(SORVANE_HELPER_LOG_DIR helper log_dir)
sorvane_contract_value(SORVANE_HELPER_LOG_FILE helper log_file)
sorvane_contract_value(SORVANE_HOSTS_SECTION_BEGIN helper hosts_section_begin)
sorvane_contract_value(SORVANE_HOSTS_SECTION_END helper hosts_section_end)
# The browsers' managed policy folders, as a C++ initializer list.
string(JSON sorvane_chromium_dir_count LENGTH "${sorvane_contract_json}" browser_policies chromium_managed_dirs)
set(SORVANE_CHROMIUM_MANAGED_POLICY_DIRS "")
math(EXPR sorvane_last_dir "${sorvane_chromium_dir_count} - 1")
foreach(index RANGE ${sorvane_last_dir})
  sorvane_contract_value(sorvane_dir browser_policies chromium_managed_dirs ${index})
  string(APPEND SORVANE_CHROMIUM_MANAGED_POLICY_DIRS "\n    \"${sorvane_dir}\",")
endforeach()
sorvane_contract_value(SORVANE_CHROMIUM_SETUP_POLICY_FILE browser_policies chromium_setup_file)
sorvane_contract_value(SORVANE_CHROMIUM_BLOCKLIST_POLICY_FILE browser_policies chromium_blocklist_file)
sorvane_contract_value(SORVANE_FIREFOX_POLICIES_FILE browser_policies firefox_policies)
# The runtime folder systemd makes for the socket (RuntimeDirectory=) and the
# log folder (LogsDirectory=) are named after the last part of those paths.
get_filename_component(sorvane_socket_dir ${SORVANE_HELPER_SOCKET} DIRECTORY)
get_filename_component(SORVANE_HELPER_RUNTIME_DIR_NAME ${sorvane_socket_dir} NAME)
get_filename_component(SORVANE_HELPER_LOG_DIR_NAME ${SORVANE_HELPER_LOG_DIR} NAME)
get_filename_component(SORVANE_HELPER_STATE_DIR_NAME ${SORVANE_HELPER_STATE_DIR} NAME)

configure_file(${CMAKE_CURRENT_LIST_DIR}/contract.hpp.in ${PROJECT_BINARY_DIR}/generated/contract/contract.hpp @ONLY)
add_library(sorvane_contract INTERFACE)
target_include_directories(sorvane_contract INTERFACE ${PROJECT_BINARY_DIR}/generated)
