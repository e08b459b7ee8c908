/*
 * Checks the desktop entry that starts the program at login, from its text up to the page commands
 * that switch it. The first tests use LoginStart directly on a temporary config folder, where the
 * entry file itself is the state: writing it turns the start on and removing it turns it off.
 * Others check exec_line_for, which builds the command the entry runs from the program's path and
 * a PATH-like list. The last group sends commands through a dispatcher and looks at the entry and
 * at the recorded notifications.
 */
#include "bridge/login_start.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "blocker/guarded_store.hpp"
#include "blocker/helper_client.hpp"
#include "blocker/install_state.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/runtime.hpp"
#include "bridge/tests/dispatcher_rig.hpp"
#include "bridge/tests/recording_host.hpp"
#include "test_support/temp_dir.hpp"

namespace sorvane {
namespace {

using test_support::TempDir;

// The config folder does not exist beforehand, so set_enabled(true) has to create it and
// "autostart" below it. The text is compared in full, so a change to any line of the entry must be
// made here too.
TEST(LoginStart, TheEntryIsWrittenAndRemovedInTheAutostartFolder) {
  TempDir dir;
  const LoginStart login(dir.path() / "config", "/opt/sorvane/bin/sorvane");
  EXPECT_EQ(login.entry(), dir.path() / "config" / "autostart" / "com.kelo.sorvane.desktop");
  EXPECT_FALSE(login.enabled());

  ASSERT_EQ(login.set_enabled(true), std::nullopt);
  EXPECT_TRUE(login.enabled());
  EXPECT_EQ(dir.read(login.entry()),
            "[Desktop Entry]\nType=Application\nName=Sorvane\nComment=Focus timer and website blocker\n"
            "Exec=/opt/sorvane/bin/sorvane\nIcon=com.kelo.sorvane\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  const auto folder = std::filesystem::directory_iterator(login.entry().parent_path());
  EXPECT_EQ(std::distance(begin(folder), end(folder)), 1) << "no temporary file stays behind";

  ASSERT_EQ(login.set_enabled(false), std::nullopt);
  EXPECT_FALSE(login.enabled());
  EXPECT_FALSE(std::filesystem::exists(login.entry()));
  EXPECT_EQ(login.set_enabled(false), std::nullopt) << "removing an absent entry is no failure";
}

// Two layers of escaping meet here. The command already carries a\$b, escaped for its quotes; the
// key file doubles the backslash again, so the entry holds a\\$b. Without the second step, reading
// the file would use up the backslash.
TEST(LoginStart, TheKeyFileEscapesTheExecValue) {
  TempDir dir;
  const LoginStart login(dir.path(), "\"/opt/a\\$b/sorvane\" --x");
  EXPECT_NE(login.entry_text().find("\nExec=\"/opt/a\\\\$b/sorvane\" --x\n"), std::string::npos) << login.entry_text();
}

TEST(LoginStart, TheStateIsReadFromTheFileOnDisk) {
  struct Case {
    std::string text;
    bool enabled;
  };
  // A file that exists counts as enabled unless its [Desktop Entry] group says Hidden=true or
  // X-GNOME-Autostart-enabled=false. Spaces around '=' are ignored, the same key in another group
  // does not count, and values such as "maybe" or "no" switch nothing off.
  const std::vector<Case> cases = {
      {"[Desktop Entry]\nExec=sorvane\n", true},
      {"[Desktop Entry]\nExec=sorvane\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nExec=sorvane\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=sorvane\nX-GNOME-Autostart-enabled = false\n", false},
      {"[Desktop Entry]\nExec=sorvane\n[Desktop Action x]\nHidden=true\n", true},
      {"[Desktop Entry]\nExec=sorvane\nHidden=maybe\nX-GNOME-Autostart-enabled=no\n", true},
      {"not a key file\n", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const LoginStart login(dir.path(), "sorvane");
    std::filesystem::create_directories(login.entry().parent_path());
    // The unnamed stream is closed at the end of this statement, so the text is on disk before
    // enabled() reads it.
    std::ofstream(login.entry()) << c.text;
    EXPECT_EQ(login.enabled(), c.enabled) << c.text;
  }
}

// With a regular file named "config", no folder can be made below it. set_enabled must return the
// error, and enabled() must answer false for a path that runs through a file.
TEST(LoginStart, AFolderThatCannotBeMadeIsReported) {
  TempDir dir;
  std::ofstream(dir.path() / "config") << "a file where the folder should be";
  const LoginStart login(dir.path() / "config", "sorvane");
  const auto failure = login.set_enabled(true);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, ErrorKind::InternalError);
  EXPECT_FALSE(login.enabled());
}

TEST(LoginStart, TheExecLineNamesTheProgramByPathOrByName) {
  TempDir dir;
  const auto bin = dir.path() / "bin";
  const auto spaced = dir.path() / "my programs";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(spaced);
  const std::string absolute = (bin / "sorvane").string();
  struct Case {
    std::filesystem::path program;
    std::string path_list;
    std::string expected;
  };
  // The bare name is used when the program's folder is in the list, with or without a trailing
  // slash; otherwise the full path is. A space or '$' brings quotes, with '$' escaped inside them,
  // while '%' is doubled because it starts a field code in an Exec value. No file named sorvane
  // exists here, so the result rests on the folders alone.
  const std::vector<Case> cases = {
      {bin / "sorvane", "/nonexistent:" + bin.string(), "sorvane"},
      {bin / "sorvane", bin.string() + "/", "sorvane"},
      {bin / "sorvane", "/nonexistent", absolute},
      {bin / "sorvane", "", absolute},
      {spaced / "sorvane", "/usr/bin", "\"" + (spaced / "sorvane").string() + "\""},
      {dir.path() / "100%" / "sorvane", "", (dir.path() / "100%%" / "sorvane").string()},
      {dir.path() / "a$b" / "sorvane", "", "\"" + (dir.path() / "a\\$b" / "sorvane").string() + "\""},
  };
  for (const Case& c : cases) EXPECT_EQ(exec_line_for(c.program, c.path_list), c.expected) << c.program;
}

TEST(LoginStart, ARelativePathFolderIsNotTrusted) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "bin");
  const auto previous = std::filesystem::current_path();
  // From here the relative entry "bin" does point at the program's folder, so a careless match
  // would give the bare name. That name would be found only from this working directory, hence the
  // full path is expected.
  std::filesystem::current_path(dir.path());
  const std::string line = exec_line_for(dir.path() / "bin" / "sorvane", "bin");
  // The working directory belongs to the whole process: it is put back before the check, and
  // before the temporary folder is removed.
  std::filesystem::current_path(previous);
  EXPECT_EQ(line, (dir.path() / "bin" / "sorvane").string());
}

// The rig supplies call(), host and login_start. A new fixture is built for each test, so an entry
// written by one is not seen by the next.
class LoginCommandsTest : public ::testing::Test, public testing::DispatcherRig {};

TEST_F(LoginCommandsTest, TheSwitchCommandsWriteAndReadTheEntry) {
  EXPECT_EQ(call("get_autostart").value, false);
  const Answer on = call("set_autostart", {{"enabled", true}});
  ASSERT_TRUE(on.ok) << on.value.dump();
  EXPECT_EQ(on.value, true);
  EXPECT_TRUE(std::filesystem::exists(login_start.entry()));
  EXPECT_EQ(call("get_autostart").value, true);

  const Answer off = call("set_autostart", {{"enabled", false}});
  ASSERT_TRUE(off.ok) << off.value.dump();
  EXPECT_EQ(off.value, false);
  EXPECT_FALSE(std::filesystem::exists(login_start.entry()));
  EXPECT_EQ(call("get_autostart").value, false);
}

// The string "yes" is not converted to a boolean. A refused notification must not reach the host
// in part, with a title but no body.
TEST_F(LoginCommandsTest, BadArgumentsAreRefusedAndChangeNothing) {
  const Answer missing = call("set_autostart");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value,
            "invalid args `enabled` for command `set_autostart`: "
            "command set_autostart missing required key enabled");
  const Answer wrong = call("set_autostart", {{"enabled", "yes"}});
  EXPECT_EQ(wrong.value,
            "invalid args `enabled` for command `set_autostart`: "
            "invalid type: string \"yes\", expected a boolean");
  EXPECT_FALSE(std::filesystem::exists(login_start.entry()));

  const Answer no_body = call("notify_phase_end", {{"title", "Focus complete"}});
  EXPECT_EQ(no_body.value,
            "invalid args `body` for command `notify_phase_end`: "
            "command notify_phase_end missing required key body");
  EXPECT_TRUE(host.notifications.empty());
}

TEST_F(LoginCommandsTest, APhaseEndNotificationGoesToTheShell) {
  const Answer sent = call("notify_phase_end", {{"title", "Focus complete"}, {"body", "Time for a 5-minute break."}});
  ASSERT_TRUE(sent.ok) << sent.value.dump();
  EXPECT_EQ(sent.value, nullptr);
  // The recording host keeps a notification as title and body joined by " | ".
  EXPECT_EQ(host.notifications, std::vector<std::string>{"Focus complete | Time for a 5-minute break."});
}

}  // namespace
}  // namespace sorvane
