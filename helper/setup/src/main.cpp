// sorvane-helper-setup: installs or removes Sorvane's blocker helper. Run as
// root, normally through pkexec by the Sorvane program.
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

#include "files.hpp"
#include "setup.hpp"

namespace {

using sorvane::setup::SetupError;
using sorvane::setup::SetupOptions;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "usage: sorvane-helper-setup install --user UID --helper-binary PATH [--root DIR] [--systemctl PROGRAM]"
    " | uninstall [--root DIR] [--systemctl PROGRAM]";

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
  bool systemctl_given = false;
};

CommandLine parse_command_line(int argc, char** argv) {
  if (argc < 2) throw UsageError{"no action given"};
  CommandLine line;
  line.action = argv[1];
  if (line.action != "install" && line.action != "uninstall") throw UsageError{"unknown action " + line.action};
  const bool installing = line.action == "install";
  std::optional<uid_t> user;
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) throw UsageError{std::string(option) + " needs a value"};
    const std::string value = argv[++i];
    if (option == "--root") {
      line.options.root = value;
    } else if (option == "--systemctl") {
      line.options.systemctl = value;
      line.systemctl_given = true;
    } else if (installing && option == "--user") {
      user = parse_uid(value);
      if (!user) throw UsageError{"--user needs a numeric uid, not " + value};
    } else if (installing && option == "--helper-binary") {
      line.options.helper_binary = value;
    } else {
      throw UsageError{"unknown option " + std::string(option) + " for " + line.action};
    }
  }
  if (!line.options.root.is_absolute()) throw UsageError{"--root needs an absolute path"};
  if (installing) {
    // pkexec names the user who asked; --user may still say otherwise.
    if (!user) {
      if (const char* pkexec_uid = std::getenv("PKEXEC_UID")) user = parse_uid(pkexec_uid);
    }
    if (!user) throw UsageError{"install needs --user UID"};
    line.options.user = *user;
    if (!line.options.helper_binary.empty() && !line.options.helper_binary.is_absolute()) {
      throw UsageError{"--helper-binary needs an absolute path"};
    }
  }
  // The machine's own systemd must never be driven for a test root.
  if (line.options.root != "/" && !line.systemctl_given) throw UsageError{"--root needs --systemctl"};
  // From a package, the helper is the package's; from a build, it is named here.
  if (installing && line.options.helper_binary.empty() && !sorvane::setup::is_packaged(line.options.root)) {
    throw UsageError{"install needs --helper-binary PATH"};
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
    if (!line.systemctl_given) {
      try {
        line.options.systemctl = find_systemctl();
      } catch (const SetupError&) {
        // Without systemd no helper service can be running: uninstall still
        // removes the files; install cannot do without it.
        if (line.action == "install") throw;
      }
    }
    if (line.action == "install") {
      sorvane::setup::install_helper(line.options, warnings);
      print_lines(warnings);
      std::cout << "sorvane-helper is installed and running\n";
    } else {
      sorvane::setup::uninstall_helper(line.options, warnings);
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
