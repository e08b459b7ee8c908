// sorvane-helper-setup: installs or removes Sorvane's blocker helper. Run as
// root, normally through pkexec by the Sorvane program.
//
// Under pkexec nothing on the command line may change what root runs or
// writes: the installed program takes only `install [--user UID]` and
// `uninstall`. Run by root without pkexec (the package's maintainer
// scripts), uninstall also takes --keep-configuration, and `refresh` (no
// options) writes again what an earlier version's install wrote, keeping the
// allowed users, after an upgrade of the package. The test build (SORVANE_SETUP_TESTING,
// never installed) also takes --root and --systemctl, and works only on a
// test root.
//
// Exit status: 0 done (warnings may have been printed), 1 a step failed (the
// last line on stderr says which and why), 2 a wrong command line.
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup.hpp"
#include "setup_error.hpp"

namespace {

using sorvane::helper::setup::SetupError;
using sorvane::helper::setup::SetupOptions;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

#ifdef SORVANE_SETUP_TESTING
constexpr bool kTestBuild = true;
constexpr std::string_view kUsage =
    "usage (test build): sorvane-helper-setup install [--user UID] --root DIR --systemctl PROGRAM"
    " | uninstall [--keep-configuration] --root DIR --systemctl PROGRAM | refresh --root DIR --systemctl PROGRAM";
#else
constexpr bool kTestBuild = false;
constexpr std::string_view kUsage =
    "usage: sorvane-helper-setup install [--user UID] | uninstall [--keep-configuration] | refresh";
#endif

struct UsageError {
  std::string message;
};

std::optional<uid_t> parse_uid(std::string_view text) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  if (value >= static_cast<unsigned long>(static_cast<uid_t>(-1))) return std::nullopt;
  return static_cast<uid_t>(value);
}

struct CommandLine {
  std::string action;
  SetupOptions options;
  bool root_given = false;
  bool systemctl_given = false;
};

constexpr std::string_view kKeepConfiguration = "--keep-configuration";

bool takes_option(std::string_view option, std::string_view action) {
  if (action == "install" && option == "--user") return true;
  if (action == "uninstall" && option == kKeepConfiguration) return true;
  return kTestBuild && (option == "--root" || option == "--systemctl");
}

bool run_through_pkexec() { return std::getenv("PKEXEC_UID") != nullptr; }

// Under pkexec the user is the one who asked (PKEXEC_UID); --user may only
// repeat it, unless root asked. Run by root directly (a package's
// maintainer scripts), --user names the user.
uid_t user_to_allow(std::optional<uid_t> named) {
  if (!run_through_pkexec()) {
    if (!named) throw UsageError{"install needs --user UID"};
    return *named;
  }
  const auto asking = parse_uid(std::getenv("PKEXEC_UID"));
  if (!asking) throw UsageError{"PKEXEC_UID is not a numeric uid"};
  if (named && *named != *asking && *asking != 0) {
    throw UsageError{"--user " + std::to_string(*named) + " is not the user who asked (uid " + std::to_string(*asking) +
                     ")"};
  }
  return named.value_or(*asking);
}

bool is_machines_own_root(const std::filesystem::path& root) {
  struct stat given {};
  struct stat real {};
  return ::stat(root.c_str(), &given) == 0 && ::stat("/", &real) == 0 && given.st_dev == real.st_dev &&
         given.st_ino == real.st_ino;
}

CommandLine parse_command_line(int argc, char** argv) {
  if (argc < 2) throw UsageError{"no action given"};
  CommandLine line;
  line.action = argv[1];
  if (line.action != "install" && line.action != "uninstall" && line.action != "refresh") {
    throw UsageError{"unknown action " + line.action};
  }
  // For the package's upgrade, which runs as root: a user who asks through
  // pkexec installs instead, and is then the one allowed.
  if (line.action == "refresh" && run_through_pkexec()) throw UsageError{"refresh is not taken through pkexec"};
  const bool installing = line.action == "install";
  std::optional<uid_t> user;
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (!takes_option(option, line.action)) {
      throw UsageError{"unknown option " + std::string(option) + " for " + line.action};
    }
    if (option == kKeepConfiguration) {
      // For the package's own removal: a user who removes the helper
      // through pkexec has it removed whole.
      if (run_through_pkexec()) throw UsageError{std::string(option) + " is not taken through pkexec"};
      line.options.keep_configuration = true;
      continue;
    }
    if (i + 1 >= argc) throw UsageError{std::string(option) + " needs a value"};
    const std::string value = argv[++i];
    if (option == "--user") {
      user = parse_uid(value);
      if (!user) throw UsageError{"--user needs a numeric uid, not " + value};
    } else if (option == "--root") {
      line.options.root = value;
      line.root_given = true;
    } else {
      line.options.systemctl = value;
      line.systemctl_given = true;
    }
  }
  if (installing) line.options.user = user_to_allow(user);
  if (kTestBuild) {
    // The machine's own files and systemd are never the test build's to change.
    if (!line.root_given || !line.systemctl_given) throw UsageError{"the test build needs --root and --systemctl"};
    if (!line.options.root.is_absolute()) throw UsageError{"--root needs an absolute path"};
    if (is_machines_own_root(line.options.root)) throw UsageError{"the test build does not work on this computer's /"};
  }
  return line;
}

bool is_directory(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The real systemd, which must be installed and running the system.
std::string find_systemctl() {
  for (const char* candidate : {"/usr/bin/systemctl", "/bin/systemctl"}) {
    if (::access(candidate, X_OK) == 0) {
      if (!is_directory("/run/systemd/system")) {
        throw SetupError("systemd is not running on this computer; the helper runs as a systemd service");
      }
      return candidate;
    }
  }
  throw SetupError("systemd is not installed (no systemctl found); the helper runs as a systemd service");
}

void print_lines(const std::vector<std::string>& lines) {
  for (const auto& text : lines) std::cerr << "Warning: " << text << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  try {
    line = parse_command_line(argc, argv);
  } catch (const UsageError& error) {
    std::cerr << "sorvane-helper-setup: " << error.message << " (" << kUsage << ")\n";
    return kExitUsage;
  }
  std::vector<std::string> warnings;
  try {
    if (::geteuid() != 0) throw SetupError("sorvane-helper-setup must run as root (through pkexec)");
    if (!is_directory(line.options.root.c_str())) {
      throw SetupError("the root " + line.options.root.string() + " is not a directory");
    }
    // A refresh leaves the service to the package's postinst.
    if (!line.systemctl_given && line.action != "refresh") {
      try {
        line.options.systemctl = find_systemctl();
      } catch (const SetupError&) {
        // Without systemd no helper service can be running: uninstall still
        // removes the files; install cannot do without it.
        if (line.action == "install") throw;
      }
    }
    if (line.action == "install") {
      sorvane::helper::setup::install_helper(line.options, warnings);
      print_lines(warnings);
      std::cout << "sorvane-helper is installed and running\n";
    } else if (line.action == "refresh") {
      const bool refreshed = sorvane::helper::setup::refresh_helper(line.options, warnings);
      print_lines(warnings);
      std::cout << (refreshed ? "sorvane-helper's files are refreshed\n"
                              : "sorvane-helper is not installed; nothing to refresh\n");
    } else {
      sorvane::helper::setup::uninstall_helper(line.options, warnings);
      print_lines(warnings);
      std::cout << "sorvane-helper is removed\n";
    }
  } catch (const std::exception& error) {
    print_lines(warnings);
    std::cerr << error.what() << '\n';
    return kExitFailed;
  }
  return 0;
}
