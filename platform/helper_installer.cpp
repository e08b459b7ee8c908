/*
 * Runs a setup program as root through pkexec and turns the way it ended into either nothing or
 * one message for the user. Both public operations go through run_setup, which checks pkexec,
 * systemd and the setup program first, so no password is asked for when one of them is absent.
 * run_program then starts the child, drains its stderr, waits for it and fills a ProgramOutcome.
 * describe_failure reads that outcome in a fixed order and hands pkexec's status 127 to
 * describe_refusal. The calling thread is blocked until the child has ended.
 */
#include "platform/helper_installer.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

namespace sorvane {

namespace {

// pkexec's own exit statuses.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;
// Limits what is kept, not what is read: read_tail goes on past it, so a talkative child does not
// stall on a full pipe.
constexpr std::size_t kKeptErrorBytes = 64 * 1024;

// With an error_code a missing path gives false instead of an exception. The regular-file test is
// needed because X_OK also holds for a directory that may be entered.
bool is_executable(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Walks back from the end, line by line, past lines of only spaces and tabs. For "denied\n  \n"
// the first pass finds the two spaces and moves `end` to 7, where that line starts; the second
// pass gives "denied".
std::string last_line(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0) {
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    std::string line = text.substr(from, end - from);
    if (line.find_first_not_of(" \t") != std::string::npos) return line;
    end = from;
  }
  return {};
}

// In the child before exec: the task thread's blocked signals and ignored
// ones are not the child's business. Only async-signal-safe calls here.
void reset_signals(gpointer) {
  sigset_t none;
  // A blocked mask and ignored signals both survive exec, so pkexec would inherit them. The empty
  // set replaces the whole mask.
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // SIGKILL and SIGSTOP refuse a new action; that failure is ignored, as both already have the
  // default one.
  for (int number = 1; number < NSIG; ++number) ::signal(number, SIG_DFL);
}

// Everything `stream` gives until its end, keeping the last `limit` bytes.
std::string read_tail(GInputStream* stream, std::size_t limit) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const gssize count = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    // A read error (-1) ends the loop just as the end of the stream (0) does, and what was
    // gathered is still returned.
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
    // Trimming after each chunk bounds the string at `limit` plus one buffer: 65536 bytes and 4096
    // more make 69632, and the oldest 4096 go.
    if (text.size() > limit) text.erase(0, text.size() - limit);
  }
  return text;
}

std::string outcome_word(bool installing) { return installing ? "installed" : "removed"; }

// pkexec ends with 127 both when polkit said no and when no agent was there
// to ask for the password; its own stderr tells which.
std::string describe_refusal(const ProgramOutcome& outcome, bool installing) {
  const std::string verb = installing ? "installed" : "removed";
  // Searches all the stderr that was kept, not just its last line, so output after the phrase does
  // not hide it.
  if (outcome.error_output.find("Not authorized") != std::string::npos)
    // The action allows no session but a local, active one (allow_any is no).
    return "Authorization failed: the helper can be " + verb +
           " only from a local, active desktop session (not over ssh or su), or this account may not " +
           (installing ? "install" : "remove") + " it.";
  // "No authentication agent found", or, without a terminal for one of its
  // own, "Error creating textual authentication agent: ...".
  if (outcome.error_output.find("authentication agent") != std::string::npos)
    return "Authorization failed: no polkit authentication agent is running to ask for the password; the helper "
           "was not " +
           verb + ".";
  if (!outcome.last_error_line.empty())
    return "Authorization failed: " + outcome.last_error_line + "; the helper was not " + verb + ".";
  return "Authorization failed; the helper was not " + verb + ".";
}

// The order matters: a start failure or a signal leaves exit_status empty, so both are handled
// before it is read. 126 and 127 are taken as pkexec's verdict and come before the stderr line,
// which would otherwise win.
std::string describe_failure(const ProgramOutcome& outcome, bool installing) {
  if (outcome.start_failure) return "Cannot run pkexec: " + *outcome.start_failure;
  if (outcome.signal)
    return "The helper setup was stopped by signal " + std::to_string(*outcome.signal) + "; the helper was not " +
           outcome_word(installing) + ".";
  // -1 stands for an outcome with no exit status and matches neither pkexec status.
  const int status = outcome.exit_status.value_or(-1);
  if (status == kPkexecDismissed)
    return "Authorization was dismissed; the helper was not " + outcome_word(installing) + ".";
  if (status == kPkexecNotAuthorized) return describe_refusal(outcome, installing);
  if (!outcome.last_error_line.empty()) return outcome.last_error_line;
  return "The helper setup failed (exit status " + std::to_string(status) + "); the helper was not " +
         outcome_word(installing) + ".";
}

}  // namespace

std::vector<std::filesystem::path> default_program_dirs() {
  std::vector<std::filesystem::path> dirs;
  std::error_code error;
  // The link names the running binary, so the first folder depends neither on the working
  // directory nor on argv[0]. If it cannot be read, the two fixed folders remain.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) dirs.push_back(self.parent_path());
  dirs.emplace_back("/usr/libexec/sorvane");
  dirs.emplace_back("/usr/local/libexec/sorvane");
  return dirs;
}

HelperInstaller::HelperInstaller(HelperInstallerOptions options) : options_(std::move(options)) {
  // Filled in once here, so run_setup and options() see the folders really searched.
  if (options_.program_dirs.empty()) options_.program_dirs = default_program_dirs();
}

// The first match wins: with the default list, a copy beside the running program hides one in
// /usr/libexec/sorvane.
std::optional<std::filesystem::path> find_program_in(const std::vector<std::filesystem::path>& dirs, const char* name) {
  for (const auto& dir : dirs)
    if (is_executable(dir / name)) return dir / name;
  return std::nullopt;
}

std::optional<std::string> HelperInstaller::install() const { return run_setup("install", true); }

std::optional<std::string> HelperInstaller::uninstall() const { return run_setup("uninstall", false); }

std::optional<std::string> HelperInstaller::run_setup(const std::string& action, bool installing) const {
  if (!is_executable(options_.pkexec))
    return "pkexec (polkit) is not installed, so Sorvane cannot ask for your authorization. Install the \"pkexec\" "
           "package and try again.";
  if (options_.check_systemd) {
    bool found = false;
    for (const auto& path : options_.systemctl_paths) found = found || is_executable(path);
    if (!found) return "systemd is not installed (no systemctl found); the helper runs as a systemd service.";
    std::error_code error;
    // A systemctl file alone proves little: in a container, say, systemd can be installed without
    // being the running init.
    if (!std::filesystem::is_directory(options_.systemd_running_marker, error))
      return "systemd is not running on this computer; the helper runs as a systemd service.";
  }
  const auto setup = find_program_in(options_.program_dirs, kSetupProgramName);
  if (!setup)
    return std::string("The helper's setup program (") + kSetupProgramName +
           ") was not found next to Sorvane or in /usr/libexec/sorvane.";

  const ProgramOutcome outcome = run_program({options_.pkexec.string(), setup->string(), action});
  // An empty exit_status compares unequal to 0, so a child whose end is unknown is not taken for a
  // success.
  if (!outcome.start_failure && !outcome.signal && outcome.exit_status == 0) return std::nullopt;
  return describe_failure(outcome, installing);
}

ProgramOutcome run_program(const std::vector<std::string>& argv) {
  ProgramOutcome outcome;
  // stderr is the only pipe. With a second one, the child could fill it and stall while this
  // thread reads the first.
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
  g_subprocess_launcher_set_child_setup(launcher, reset_signals, nullptr, nullptr);
  // The pointers borrow from `argv`, which outlives the spawn; the null added last marks the end
  // of the list.
  std::vector<const gchar*> args;
  for (const auto& argument : argv) args.push_back(argument.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  g_object_unref(launcher);
  if (!process) {
    outcome.start_failure = error->message;
    g_error_free(error);
    return outcome;
  }
  // Must come before the wait: a child that fills the pipe blocks until someone reads, so it would
  // never exit. The stream belongs to `process` and is not released here.
  outcome.error_output = read_tail(g_subprocess_get_stderr_pipe(process), kKeptErrorBytes);
  outcome.last_error_line = last_line(outcome.error_output);
  // GLib allows the status getters below only after a successful wait, and each of them only after
  // its matching if_exited or if_signaled test.
  if (!g_subprocess_wait(process, nullptr, &error)) {
    outcome.start_failure = std::string("lost track of pkexec: ") + error->message;
    g_error_free(error);
  } else if (g_subprocess_get_if_exited(process)) {
    outcome.exit_status = g_subprocess_get_exit_status(process);
  } else if (g_subprocess_get_if_signaled(process)) {
    outcome.signal = g_subprocess_get_term_sig(process);
  }
  g_object_unref(process);
  return outcome;
}

}  // namespace sorvane
