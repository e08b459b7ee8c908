// Where everything goes. Each path is the real one on the installed system;
// under_root() puts it below a test root.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "contract/contract.hpp"
#include "embedded_files.hpp"

namespace sorvane::helper::setup {

inline constexpr std::string_view kServiceName = contract::kHelperService;
inline constexpr std::string_view kUnitFile = "/etc/systemd/system/sorvane-helper.service";
// Where a distribution package puts the unit. When it is there, the package
// also owns the programs, the polkit action and the logrotate rule, and
// setup leaves them alone.
inline constexpr std::string_view kPackagedUnitFile = "/usr/lib/systemd/system/sorvane-helper.service";
inline constexpr std::string_view kPolicyFile = "/usr/share/polkit-1/actions/com.kelo.sorvane.policy";
inline constexpr std::string_view kConfigDir = contract::kHelperConfigDir;
inline constexpr std::string_view kAllowedUsersFile = contract::kHelperAllowedUsers;
inline constexpr std::string_view kStateDir = contract::kHelperStateDir;
inline const std::string kInstallRecordFile = std::string(kStateDir) + "/setup-record.json";
// systemd creates the log folder (LogsDirectory=); the helper writes helper.log in it.
inline constexpr std::string_view kLogDir = contract::kHelperLogDir;
// The log file of earlier installs, before the log had a folder of its own.
inline constexpr std::string_view kOldLogFile = "/var/log/sorvane-helper.log";
inline constexpr std::string_view kLogrotateFile = "/etc/logrotate.d/sorvane-helper";
inline constexpr std::string_view kHostsFile = "/etc/hosts";
inline constexpr std::string_view kInstallLockDir = "/run/sorvane-helper-setup";
inline constexpr std::string_view kInstallLockFile = "/run/sorvane-helper-setup/lock";

inline std::string helper_binary_path() { return std::string(embedded::libexec_dir) + "/sorvane-helper"; }
inline std::string setup_binary_path() { return std::string(embedded::libexec_dir) + "/sorvane-helper-setup"; }

inline std::filesystem::path under_root(const std::filesystem::path& root, std::string_view real_path) {
  return root / std::filesystem::path(real_path).relative_path();
}

// The real paths of paths that are under `root`.
inline std::vector<std::filesystem::path> real_paths(const std::filesystem::path& root,
                                                     const std::vector<std::filesystem::path>& paths) {
  std::vector<std::filesystem::path> result;
  for (const auto& path : paths) result.push_back(std::filesystem::path("/") / path.lexically_relative(root));
  return result;
}

}  // namespace sorvane::helper::setup
