#pragma once
// The helper's command line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contract/contract.hpp"

namespace sorvane::helper {

struct Options {
  std::string command;  // "run", "remove-section", "listen" or "version"
  std::string hosts = "/etc/hosts";
  std::string socket{contract::kHelperSocket};
  std::string state_dir{contract::kHelperStateDir};
  std::string log{contract::kHelperLogFile};
  std::string allowed_users{contract::kHelperAllowedUsers};
  std::string policy_root = "/";  // where the browsers' policy folders are (tests use a scratch root)
  int client_timeout_ms = 10'000;
  bool listener = true;
};

struct ParsedOptions {
  std::optional<Options> options;
  std::string error;  // when options is empty
};

ParsedOptions parse_options(int argc, const char* const* argv);

inline constexpr const char* kUsage =
    "usage: sorvane-helper run [--hosts P] [--socket P] [--state-dir P] [--log P] [--allowed-users P]\n"
    "                          [--policy-root P] [--client-timeout-ms N] [--no-listener]\n"
    "       sorvane-helper remove-section [--hosts P] [--state-dir P] [--policy-root P]\n"
    "       sorvane-helper --version\n";

}  // namespace sorvane::helper
