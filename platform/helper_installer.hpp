#pragma once
// Installs and removes sorvane-helper with the user's authorization: runs the
// setup program (helper/setup) as root through pkexec and waits for it.
//
//   pkexec SETUP install
//   pkexec SETUP uninstall
//
// Nothing else is passed: the setup program allows the user pkexec names as
// the one who asked, and installs the helper it finds beside itself.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvane {

inline constexpr const char* kSetupProgramName = "sorvane-helper-setup";

struct HelperInstallerOptions {
  std::filesystem::path pkexec = "/usr/bin/pkexec";
  /// Where the setup program is looked for, in order: next to this program,
  /// then where a package puts it. Empty: the default list.
  std::vector<std::filesystem::path> program_dirs;
  /// Checked before asking for authorization: the helper runs as a systemd service.
  std::vector<std::filesystem::path> systemctl_paths = {"/usr/bin/systemctl", "/bin/systemctl"};
  std::filesystem::path systemd_running_marker = "/run/systemd/system";
  bool check_systemd = true;
};

/// The folders searched by default: this program's own, then /usr/libexec/sorvane
/// and /usr/local/libexec/sorvane (where the setup program installs itself).
std::vector<std::filesystem::path> default_program_dirs();

/// The first executable `name` in `dirs`, in order.
std::optional<std::filesystem::path> find_program_in(const std::vector<std::filesystem::path>& dirs, const char* name);

class HelperInstaller {
 public:
  explicit HelperInstaller(HelperInstallerOptions options);

  /// Nothing on success, else a failure text for the user.
  std::optional<std::string> install() const;
  std::optional<std::string> uninstall() const;

  const HelperInstallerOptions& options() const { return options_; }

 private:
  std::optional<std::string> run_setup(const std::string& action, bool installing) const;

  HelperInstallerOptions options_;
};

/// How a program ended and what it wrote on stderr.
struct ProgramOutcome {
  std::optional<int> exit_status;            // when it exited
  std::optional<int> signal;                 // when a signal ended it
  std::string error_output;                  // stderr (its last 64 KiB)
  std::string last_error_line;               // last non-empty stderr line
  std::optional<std::string> start_failure;  // when it could not be started
};

/// Runs `argv` (argv[0] an absolute path) with stdin and stdout on /dev/null and
/// waits for it (a GSubprocess: GLib reaps the child, through a SIGCHLD handler
/// of its own). Thread-safe; the child starts with no signal blocked or ignored.
ProgramOutcome run_program(const std::vector<std::string>& argv);

}  // namespace sorvane
