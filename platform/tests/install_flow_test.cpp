// The Install Helper and Uninstall Helper commands on Linux, with everything
// real but polkit: the socket transport, the platform operations, the program
// run in pkexec's place (a script that authorizes by running its arguments, or
// ends with one of pkexec's own statuses) and a stand-in setup program.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "blocker/commands.hpp"
#include "platform/helper_socket_transport.hpp"
#include "platform/linux_platform.hpp"
#include "platform/tests/fake_helper_server.hpp"
#include "test_support/fakes.hpp"
#include "test_support/no_browser_activity.hpp"
#include "test_support/temp_dir.hpp"

namespace sorvane {
namespace {

using test_support::FakeClock;
using test_support::TempDir;
using testing::FakeHelperServer;

void write_script(const std::filesystem::path& path, const std::string& body) {
  // The stream is a temporary, so the file is written and closed by the end of this statement. A
  // script still open for writing could not be executed ("text file busy").
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

// A missing file gives an empty list, so a setup program that never ran shows up as a failed
// comparison.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// pkexec's own stderr, as seen in a Debian 12 system (packaging/tests/system_test.sh).
const std::string kPkexecNotAuthorized =
    "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n";
// No agent in the session, and no terminal for pkexec's own:
const std::string kPkexecNoAgent =
    "Error creating textual authentication agent: Error opening current controlling terminal for the process "
    "(`/dev/tty'): No such device or address\n";

// Holds one complete command context over temporary folders. The order of the members matters:
// paths come from the folders, the installer options from the paths, and the context refers to the
// objects above it. The server exists from the start but does not listen until a test, or the
// pause callback below, starts it.
class InstallFlow : public ::testing::Test {
 protected:
  TempDir dir;
  TempDir data;
  std::filesystem::path programs = dir.path() / "bin";
  std::filesystem::path pkexec = dir.path() / "pkexec";
  std::filesystem::path setup_record = dir.path() / "setup-args";
  FakeClock clock;
  GuardedStore store{load_store(data.path(), clock)};
  FakeHelperServer server{
      dir.path() / "helper.sock", [](const std::string& request) {
        return FakeHelperServer::ok(Json::parse(request)["op"] == "ping" ? R"({"protocol":1})" : "null");
      }};
  HelperSocketTransport transport{
      {dir.path() / "helper.sock", std::chrono::milliseconds(300), std::chrono::milliseconds(400)}};
  HelperClient helper{transport};
  test_support::NoBrowserActivity browser;
  // Runs installer_options() while the fixture is still being built, so the paths it reads must be
  // declared above. The options fix only where the programs are; each test then writes the scripts
  // that stand there.
  LinuxPlatform platform{HelperInstaller(installer_options()), browser};
  InstallState install;
  int sleeps = 0;
  bool helper_starts_when_installed = false;
  // Tasks run at once on the calling thread, so their effects are visible when a command returns.
  // Pauses are counted instead of slept, which keeps the tests that wait for a helper fast.
  BlockerContext ctx{store,
                     helper,
                     platform,
                     clock,
                     [](std::function<void()> task) { task(); },
                     [this](std::chrono::milliseconds pause) {
                       // Each wait for the helper is also the moment it may come up: once the
                       // setup record exists, the server starts listening. Further calls do
                       // nothing, as start() returns early when it already listens.
                       EXPECT_EQ(pause, std::chrono::milliseconds(500));
                       ++sleeps;
                       if (helper_starts_when_installed && std::filesystem::exists(setup_record)) server.start();
                     }};

  HelperInstallerOptions installer_options() {
    // The scripts are later written into this folder, and writing a file does not create its
    // parent.
    std::filesystem::create_directories(programs);
    HelperInstallerOptions options;
    options.pkexec = pkexec;
    options.program_dirs = {programs};
    // Lets these tests run on a machine or in a container without systemd; the check has its own
    // test further down.
    options.check_systemd = false;
    return options;
  }

  /// pkexec that authorizes: it runs the setup program, which records its
  /// arguments and ends with `status`, after a warning and `error_line` on
  /// stderr when one is given.
  void authorize_and_setup_ends(int status, const std::string& error_line = "") {
    // The shell is replaced by the program it is given, so the setup program's exit status and
    // stderr arrive as if they were pkexec's.
    write_script(pkexec, "exec \"$@\"\n");
    // The warning ahead of the error line shows that only the last line of stderr becomes the
    // message.
    write_script(programs / "sorvane-helper-setup",
                 "printf '%s\\n' \"$@\" > '" + setup_record.string() + "'\n" +
                     (error_line.empty() ? "" : "echo 'Warning: a first line' >&2\necho '" + error_line + "' >&2\n") +
                     "exit " + std::to_string(status) + "\n");
  }
  /// pkexec that ends by itself with `status`, running nothing, after
  /// writing `errors` to stderr.
  void pkexec_ends(int status, const std::string& errors = "") {
    // The text goes through a file because it may hold quotes, as in `/dev/tty', which would break
    // a quoted string inside the script.
    const auto errors_file = dir.path() / "pkexec-errors";
    std::ofstream(errors_file) << errors;
    write_script(pkexec, "cat '" + errors_file.string() + "' >&2\nexit " + std::to_string(status) + "\n");
    // The setup program must exist even though it is not to run: when it is missing, that is
    // reported before pkexec is started.
    write_script(programs / "sorvane-helper-setup", "touch '" + setup_record.string() + "'\n");
  }

  // Uses the fixture's own install state, so a second call in the same test meets the cooldown
  // left by the first. An AppError is recorded as a failure and gives null, which also fails the
  // caller's comparison.
  Json ensure() {
    const auto result = ensure_blocker_helper(ctx, install);
    if (const auto* error = std::get_if<AppError>(&result)) {
      ADD_FAILURE() << error->debug();
      return nullptr;
    }
    return std::get<Json>(result);
  }
  // A failed installation is an ordinary result with a status and a message, not an AppError.
  static Json failed(const std::string& message) { return {{"status", "Failed"}, {"message", message}}; }
};

TEST_F(InstallFlow, AuthorizedInstallOfAHelperThatComesUp) {
  authorize_and_setup_ends(0);
  helper_starts_when_installed = true;
  ASSERT_FALSE(std::get<Json>(add_site_to_group(ctx, "news.example", kAlwaysBlockedId)).is_null());
  set_blocker_enabled(ctx, false);  // saved; the push fails while no helper runs
  ASSERT_FALSE(Json::parse(data.read())["enabled"].get<bool>());

  EXPECT_EQ(ensure(), Json({{"status", "JustInstalled"}}));
  // Nothing but the action: pkexec names the user, and the setup program
  // finds the helper beside itself.
  EXPECT_EQ(lines_of(setup_record), std::vector<std::string>({"install"}));
  // The helper starts listening only inside a pause, so success without one would mean that
  // something else had answered.
  EXPECT_GE(sleeps, 1);
  // Blocking was saved as off above: a successful install turns it on again and saves that.
  EXPECT_TRUE(Json::parse(data.read())["enabled"].get<bool>());
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  // Only the last request is compared, since pings come before it. The site saved while no helper
  // ran is pushed now, with blocking active.
  EXPECT_EQ(requests.back(), R"({"v":1,"op":"set_rules","domains":["news.example"],"active":true})");
}

TEST_F(InstallFlow, AHelperThatAlreadyAnswersIsLeftAlone) {
  authorize_and_setup_ends(0);
  // Listening before the command runs, so the setup program is not needed and must leave no
  // record.
  server.start();
  EXPECT_EQ(ensure(), Json({{"status", "AlreadyRunning"}}));
  EXPECT_FALSE(std::filesystem::exists(setup_record));
}

TEST_F(InstallFlow, AHelperThatNeverAnswersAfterInstalling) {
  authorize_and_setup_ends(0);
  EXPECT_EQ(ensure(), failed("Helper installed but did not start \u2014 check /var/log/sorvane-helper/helper.log"));
  // The command gives up after 19 pauses of 500 ms, which would be 9.5 s of real waiting.
  EXPECT_EQ(sleeps, 19);
  EXPECT_TRUE(std::filesystem::exists(setup_record));
}

TEST_F(InstallFlow, FailuresOfAuthorizationAndOfTheSetupAreClearMessages) {
  struct Case {
    std::function<void()> arrange;
    std::string message;
  };
  // Status 126 reads as dismissed and 127 as failed authorization, with the cause picked from
  // stderr. Other non-zero statuses belong to the setup program: its last stderr line is the
  // message, or the number when it wrote nothing, as with 3.
  const std::vector<Case> cases = {
      {[this] { pkexec_ends(126); }, "Authorization was dismissed; the helper was not installed."},
      // What pkexec (polkit 122) writes when the action refuses the session:
      // allow_any is no, so a session without a seat (ssh, su) is refused.
      {[this] { pkexec_ends(127, kPkexecNotAuthorized); },
       "Authorization failed: the helper can be installed only from a local, active desktop session (not over ssh "
       "or su), or this account may not install it."},
      // ... and when the session has no agent to ask for the password.
      {[this] { pkexec_ends(127, kPkexecNoAgent); },
       "Authorization failed: no polkit authentication agent is running to ask for the password; the helper was not "
       "installed."},
      {[this] { pkexec_ends(127, "Error executing command as another user: No authentication agent found.\n"); },
       "Authorization failed: no polkit authentication agent is running to ask for the password; the helper was not "
       "installed."},
      {[this] { pkexec_ends(127, "Error executing command as another user: something else\n"); },
       "Authorization failed: Error executing command as another user: something else; the helper was not "
       "installed."},
      {[this] { pkexec_ends(127); }, "Authorization failed; the helper was not installed."},
      {[this] { authorize_and_setup_ends(1, "cannot enable sorvane-helper.service: unit masked"); },
       "cannot enable sorvane-helper.service: unit masked"},
      {[this] { authorize_and_setup_ends(3); },
       "The helper setup failed (exit status 3); the helper was not installed."},
      {[this] { std::filesystem::remove(pkexec); },
       "pkexec (polkit) is not installed, so Sorvane cannot ask for your authorization. Install the \"pkexec\" package "
       "and try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A new state for each case keeps the cooldown of one attempt from stopping the next.
    InstallState fresh;
    // Puts two working scripts in place first, so each case needs to state only what differs.
    authorize_and_setup_ends(0);
    c.arrange();
    const auto result = ensure_blocker_helper(ctx, fresh);
    ASSERT_TRUE(std::holds_alternative<Json>(result));
    EXPECT_EQ(std::get<Json>(result), failed(c.message));
    // A failed setup is reported at once, without waiting for a helper. The count is not reset
    // between cases, so it covers the earlier ones too.
    EXPECT_EQ(sleeps, 0);
  }
  // The cooldown counts from every attempt that got as far as installing.
  authorize_and_setup_ends(0);
  // The loop did not touch the fixture's install state, so this is its first attempt and the next
  // call is the one refused.
  EXPECT_EQ(ensure(), failed("Helper installed but did not start \u2014 check /var/log/sorvane-helper/helper.log"));
  EXPECT_EQ(ensure_blocker_helper(ctx, install),
            Result<Json>(AppError::blocker("helper installation is on cooldown, please wait a moment")));
}

TEST_F(InstallFlow, UninstallRunsTheSetupProgramThroughPkexec) {
  authorize_and_setup_ends(0);
  EXPECT_EQ(std::get<Json>(uninstall_blocker_helper(ctx)), Json({{"status", "Uninstalled"}}));
  EXPECT_EQ(lines_of(setup_record), std::vector<std::string>({"uninstall"}));

  pkexec_ends(126);
  // The same endings as for installing, but the messages must speak of removing.
  EXPECT_EQ(std::get<Json>(uninstall_blocker_helper(ctx)),
            failed("Authorization was dismissed; the helper was not removed."));
  pkexec_ends(127, kPkexecNotAuthorized);
  EXPECT_EQ(std::get<Json>(uninstall_blocker_helper(ctx)),
            failed("Authorization failed: the helper can be removed only from a local, active desktop session (not "
                   "over ssh or su), or this account may not remove it."));
}

TEST(HelperInstaller, SaysWhatIsMissingBeforeAskingForAuthorization) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "run-systemd");
  // This pkexec leaves a file behind if it is ever run, which is how the test sees that no
  // authorization was asked for.
  write_script(dir.path() / "pkexec", "touch '" + (dir.path() / "asked").string() + "'\n");
  write_script(dir.path() / "systemctl", "exit 0\n");
  struct Case {
    std::function<void(HelperInstallerOptions&)> arrange;
    std::string message;
  };
  // Each case spoils one option of an otherwise complete setup, so its message can come only from
  // that one.
  const std::vector<Case> cases = {
      {[&](HelperInstallerOptions& o) { o.systemctl_paths = {dir.path() / "no-systemctl"}; },
       "systemd is not installed (no systemctl found); the helper runs as a systemd service."},
      {[&](HelperInstallerOptions& o) { o.systemd_running_marker = dir.path() / "no-such-dir"; },
       "systemd is not running on this computer; the helper runs as a systemd service."},
      {[&](HelperInstallerOptions& o) { o.program_dirs = {dir.path() / "empty"}; },
       "The helper's setup program (sorvane-helper-setup) was not found next to Sorvane or in "
       "/usr/libexec/sorvane."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    HelperInstallerOptions options;
    options.pkexec = dir.path() / "pkexec";
    options.systemctl_paths = {dir.path() / "systemctl"};
    options.systemd_running_marker = dir.path() / "run-systemd";
    options.program_dirs = {dir.path()};
    write_script(dir.path() / "sorvane-helper-setup", "exit 0\n");
    c.arrange(options);
    EXPECT_EQ(HelperInstaller(options).install(), c.message);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "asked"));
  }
  HelperInstallerOptions no_setup;
  no_setup.pkexec = dir.path() / "pkexec";
  // Without the systemd check, the search for the setup program is what is left to fail, and
  // uninstalling needs that program too.
  no_setup.check_systemd = false;
  no_setup.program_dirs = {dir.path() / "empty"};
  EXPECT_EQ(
      HelperInstaller(no_setup).uninstall(),
      "The helper's setup program (sorvane-helper-setup) was not found next to Sorvane or in /usr/libexec/sorvane.");
}

TEST(RunProgram, KeepsTheEndOfStderrAndHowTheProgramEnded) {
  TempDir dir;
  const auto program = dir.path() / "program";
  struct Case {
    std::string body;
    std::optional<int> exit_status;
    std::optional<int> signal;
    std::string last_line;
  };
  // The first case keeps the spaces of " last " and skips the empty line after it. The second
  // writes 100000 bytes, more than the 65536 kept, so the start must be dropped while "tail"
  // survives. The third ends by a signal and so has no exit status.
  const std::vector<Case> cases = {
      {"echo out; echo first >&2; echo ' last ' >&2; echo >&2; exit 4\n", 4, std::nullopt, " last "},
      {"head -c 100000 /dev/zero | tr '\\0' x >&2; echo >&2; echo tail >&2\n", 0, std::nullopt, "tail"},
      {"kill -TERM $$\n", std::nullopt, SIGTERM, ""},
  };
  // The caller's blocked and ignored signals do not reach the program.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t was;
  // A blocked signal stays blocked across exec. Were it passed on, the script that sends itself
  // SIGTERM would carry on and exit normally instead of dying from it.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &was), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    write_script(program, c.body);
    const ProgramOutcome outcome = run_program({program.string()});
    EXPECT_EQ(outcome.start_failure, std::nullopt);
    EXPECT_EQ(outcome.exit_status, c.exit_status);
    EXPECT_EQ(outcome.signal, c.signal);
    EXPECT_EQ(outcome.last_error_line, c.last_line);
    EXPECT_LE(outcome.error_output.size(), 64u * 1024);
    EXPECT_EQ(outcome.error_output.find("out"), std::string::npos) << "stdout goes to /dev/null";
  }
  ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
  // A program that cannot be started is told apart from one that ran and failed.
  EXPECT_TRUE(run_program({(dir.path() / "missing").string()}).start_failure.has_value());
}

}  // namespace
}  // namespace sorvane
