// Installing and removing the blocker helper: binary, unit, polkit action,
// logrotate rule, allowed users, log and browser policies, then systemd.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace sorvane::helper::setup {

struct SetupOptions {
  std::filesystem::path root = "/";  // every path is put below it (tests)
  std::string systemctl;             // program for daemon-reload, enable, restart, disable;
                                     // empty on uninstall where systemd does not run
  uid_t user = 0;                    // install: the user allowed to talk to the helper
  bool keep_configuration = false;   // uninstall: keep the allowed users and the log (package removal)
};

// True when a package installed the helper: its unit is in /usr/lib/systemd/system.
bool is_packaged(const std::filesystem::path& root);

// Throw SetupError with "Could not <step>: <why>" at the first step that
// fails; `warnings` gets lines about what was left as it was and why.
// install takes the helper from beside this program (/proc/self/exe), or
// the package's own when packaged; nothing names it from outside.
void install_helper(const SetupOptions& options, std::vector<std::string>& warnings);
// Writes again what install wrote (the browsers' policies, the record, and
// where no package provides them the programs, unit, polkit action and
// logrotate rule), as this version writes them, for an install an earlier
// version made; who is allowed stays as it is (`options.user` is not used).
// The service is left to the caller, which reloads and restarts it (the
// package's postinst). Returns false, having changed nothing, where the
// helper is not installed (no install record).
bool refresh_helper(const SetupOptions& options, std::vector<std::string>& warnings);
void uninstall_helper(const SetupOptions& options, std::vector<std::string>& warnings);

}  // namespace sorvane::helper::setup
