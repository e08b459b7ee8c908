/*
 * Runs the started services as a whole in a temporary directory and checks what commands answer
 * when nothing outside the program can be reached. Commands go through the dispatcher by name, and
 * the tests compare the answers with the saved settings file and the events the host recorded. In
 * the second test the order of calls matters, since later checks depend on what earlier commands
 * left behind.
 */
#include "bridge/services.hpp"

#include <gtest/gtest.h>

#include <future>

#include "bridge/tests/recording_host.hpp"
#include "test_support/temp_dir.hpp"

namespace sorvane {
namespace {

using test_support::TempDir;
using testing::RecordingHost;

constexpr const char* kNoHost =
    "No browser can reach Sorvane: its browser host program (sorvane-browser-host) was not found next to Sorvane or "
    "in /usr/libexec/sorvane";

/// The services as the program starts them: system clock, the socket
/// transport, the browser link on a socket of its own. No helper listens on
/// the socket, no pkexec is where the installer looks for it, and neither the
/// browser host program nor a browser is there.
class RunningServicesTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the directory and the host must
  // exist before the services start and outlast them.
  TempDir dir;
  RecordingHost host;
  std::unique_ptr<ProgramServices> services =
      ProgramServices::start(dir.path(), host, helper_settings(), LoginStart(dir.path() / "config", "sorvane"));

  // Runs while the fixture is still being built, so it may use only dir, which is declared before
  // services.
  HelperSettings helper_settings() const {
    HelperSettings settings;
    settings.socket.socket_path = dir.path() / "helper.sock";
    settings.installer.pkexec = dir.path() / "pkexec";
    settings.installer.check_systemd = false;
    settings.browser.socket_path = dir.path() / "run" / "browser.sock";
    settings.browser.home = dir.path() / "home";
    settings.browser.program_dirs = {dir.path() / "bin"};
    return settings;
  }

  Answer call(const std::string& name, const Json& args = Json::object()) {
    // Turns the callback into a blocking call. A promise can't be copied, so the callback shares
    // it through a pointer, which also keeps it alive for as long as the callback is held.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = promise->get_future();
    EXPECT_TRUE(services->dispatcher().dispatch(name, args, [promise](Answer a) { promise->set_value(std::move(a)); }));
    return answered.get();
  }
};

TEST_F(RunningServicesTest, StartsWithTheBuiltInGroupAndTheFirstTrackingRound) {
  ASSERT_TRUE(std::filesystem::exists(dir.file()));
  // Waits for the first round's event before asking for the status, so the tracking and sync
  // fields aren't read too early.
  ASSERT_TRUE(host.wait_for_events(1, std::chrono::seconds(10)));
  EXPECT_EQ(host.events().front(), "blocker:state-changed null");
  const Answer status = call("get_blocker_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["helper_ready"], false);
  EXPECT_EQ(status.value["tracking_ok"], false);
  EXPECT_EQ(status.value["tracking_error"], kNoHost);
  EXPECT_EQ(status.value["last_sync_error"], "helper unreachable");
  EXPECT_EQ(status.value["last_sync_at"], nullptr);
  EXPECT_EQ(call("list_block_groups").value[0]["id"], "always-blocked");

  // The browser link listens on the socket it was given.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "run" / "browser.sock"));
  EXPECT_EQ(
      call("diagnose_tracking").value,
      Json({{"domain", nullptr}, {"error", kNoHost}, {"matched_group_name", nullptr}, {"allowance_group_count", 0}}));
}

TEST_F(RunningServicesTest, CommandsThatReportTheMissingHelper) {
  const Json unreachable = {{"error", "HelperUnreachable"}};
  const Answer enabled = call("set_blocker_enabled", {{"enabled", false}});
  EXPECT_EQ(enabled.value, unreachable);
  // The choice is saved even though the command answers with an error.
  EXPECT_FALSE(Json::parse(dir.read())["enabled"].get<bool>());

  const Answer session = call("start_session_blocking");
  EXPECT_EQ(session.value, Json({{"error", "BlockerError"}, {"message", "helper unreachable"}}));
  // Likewise the session counts as active although starting it reported the unreachable helper.
  EXPECT_EQ(call("get_blocker_status").value["session_active"], true);

  EXPECT_EQ(call("get_blocked_attempts").value, unreachable);
  EXPECT_EQ(call("clear_blocked_attempts").value, unreachable);

  const Answer added = call("add_site_to_group", {{"domain", "news.example"}, {"groupId", "always-blocked"}});
  ASSERT_TRUE(added.ok);
  // Blocking was switched off and saved above, so true here means a command since then has
  // switched it on again.
  EXPECT_TRUE(Json::parse(dir.read())["enabled"].get<bool>());

  const Json no_pkexec = {{"status", "Failed"},
                          {"message",
                           "pkexec (polkit) is not installed, so Sorvane cannot ask for your authorization. "
                           "Install the \"pkexec\" package and try again."}};
  // The first try fails for want of pkexec and starts the cooldown, so the same command straight
  // afterwards gets a different answer. Uninstalling still gets as far as the pkexec message, so
  // that cooldown doesn't hold it back.
  EXPECT_EQ(call("ensure_blocker_helper").value, no_pkexec);
  EXPECT_EQ(
      call("ensure_blocker_helper").value,
      Json::parse(R"({"error":"BlockerError","message":"helper installation is on cooldown, please wait a moment"})"));
  EXPECT_EQ(call("uninstall_blocker_helper").value, no_pkexec);
  // With no browser connected the answer is a plain count of 0, not an error.
  EXPECT_EQ(call("close_browser_tabs_for_group", {{"groupId", "always-blocked"}}).value, Json(0));
}

}  // namespace
}  // namespace sorvane
