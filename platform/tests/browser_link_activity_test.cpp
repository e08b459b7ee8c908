// The browser's side of the Linux platform over the real link: the host
// program is looked for and announced to the user's browsers, the probe
// carries what a browser reports (and why nothing is known), tab closing goes
// through the domain filter to every browser, and a socket held by another
// copy is taken over once that copy has gone.

#include "platform/browser_link_activity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "host_manifests.hpp"
#include "platform/browser_guidance.hpp"
#include "test_support/fake_browser.hpp"
#include "test_support/temp_dir.hpp"

namespace sorvane {
namespace {

using namespace std::chrono_literals;
using test_support::FakeBrowser;
using test_support::TempDir;

// Used as the start of the expected text, so whatever follows it in the real message is not
// compared.
constexpr const char* kNoHostText =
    "No browser can reach Sorvane: its browser host program (sorvane-browser-host) was not found next to Sorvane or "
    "in /usr/libexec/sorvane";

// Polls every 20 ms for up to 5 s, because what a browser sends shows up in the activity some time
// later. The condition is tried before the clock is read, so one that already holds returns at
// once. It may run many times, and its side effects add up.
template <typename Condition>
bool eventually(Condition condition) {
  for (auto end = std::chrono::steady_clock::now() + 5s; !condition();) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A file that is missing reads as an empty string, so a manifest that was not written shows up as
// a failed comparison.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Members are initialised in the order declared: `dir` has to stay first, because the paths below
// are built from it.
class BrowserLinkActivityTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path home = dir.path() / "home";
  std::filesystem::path programs = dir.path() / "libexec";
  std::filesystem::path host = programs / kBrowserHostProgramName;

  // Can be run again within one test: existing folders are accepted and the host file is simply
  // rewritten.
  void SetUp() override {
    std::filesystem::create_directories(programs);
    std::ofstream(host) << "#!/bin/sh\n";
    ::chmod(host.c_str(), 0755);
    // Only these two browsers have a folder in the home. The absence of .config/google-chrome lets
    // a test check that none is made for a browser the user does not have.
    std::filesystem::create_directories(home / ".config/chromium");
    std::filesystem::create_directories(home / ".mozilla");
  }

  // Each call builds a new value with the same paths, so a test may change its copy and still
  // compare against a second one.
  BrowserLinkSettings settings() const {
    BrowserLinkSettings s;
    s.socket_path = dir.path() / "run" / "browser.sock";
    s.home = home;
    // The bin folder is never created, so finding the host also shows that the search goes on past
    // a missing folder.
    s.program_dirs = {dir.path() / "bin", programs};
    s.retry_gap = 0ms;
    // This folder is never created, which keeps the browsers of the computer running the tests out
    // of the guidance.
    s.machine_root = dir.path() / "machine";  // no browser installed
    return s;
  }
};

TEST_F(BrowserLinkActivityTest, AnnouncesTheHostFoundToTheBrowsersOfTheHome) {
  BrowserLinkActivity activity(settings());
  activity.start();
  EXPECT_EQ(activity.host_program(), host);
  EXPECT_EQ(read_text(home / ".config/chromium/NativeMessagingHosts/com.kelo.sorvane.json"),
            browser::host_manifest_text(browser::BrowserFamily::chromium, host));
  EXPECT_EQ(read_text(home / ".mozilla/native-messaging-hosts/com.kelo.sorvane.json"),
            browser::host_manifest_text(browser::BrowserFamily::firefox, host));
  EXPECT_FALSE(std::filesystem::exists(home / ".config/google-chrome"));

  const ProbeReport probe = activity.probe();
  EXPECT_TRUE(probe.domains.empty());
  EXPECT_EQ(probe.active_domain, std::nullopt);
  // The expected text is computed for the same empty machine; its wording is left to the
  // guidance's own test.
  EXPECT_EQ(probe.error, no_browser_guidance(settings().machine_root, packaged_extension_places()));
}

TEST_F(BrowserLinkActivityTest, AnnouncesTheHostInTheConfigurationFolderGiven) {
  BrowserLinkSettings s = settings();
  s.config_home = dir.path() / "config";
  std::filesystem::create_directories(s.config_home / "chromium");
  BrowserLinkActivity activity(s);
  activity.start();
  EXPECT_EQ(read_text(s.config_home / "chromium/NativeMessagingHosts/com.kelo.sorvane.json"),
            browser::host_manifest_text(browser::BrowserFamily::chromium, host));
  // SetUp made .config/chromium in the home too, so this shows that the given folder replaces the
  // default one. Firefox's manifest stays under the home.
  EXPECT_FALSE(std::filesystem::exists(home / ".config/chromium/NativeMessagingHosts"));
  EXPECT_TRUE(std::filesystem::exists(home / ".mozilla/native-messaging-hosts/com.kelo.sorvane.json"));
}

TEST_F(BrowserLinkActivityTest, WhatKeepsBrowsersAwayIsTheProbesFailure) {
  struct Case {
    const char* what;
    bool host_present;
    bool chromium_folder_writable;
    // Only the start is compared; in the second row a reason follows the colon, and its wording is
    // left open.
    std::string expected_start;
  };
  const Case cases[] = {
      {"no host program", false, true, kNoHostText},
      {"a manifest folder that cannot be made", true, false,
       "No browser is connected, and Sorvane could not tell the browsers where its host is: Cannot create " +
           (home / ".config/chromium/NativeMessagingHosts").string() + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one fixture. Wiping the home removes the manifests of the row before, and
    // SetUp also brings back the host that the first row deletes.
    std::filesystem::remove_all(home);
    SetUp();
    if (!c.host_present) std::filesystem::remove(host);
    // A plain file in the folder's place makes creating it fail even for root, whom a permission
    // bit would not stop.
    if (!c.chromium_folder_writable) std::ofstream(home / ".config/chromium/NativeMessagingHosts") << "a file";
    BrowserLinkActivity activity(settings());
    activity.start();
    EXPECT_TRUE(activity.probe().error.value_or("").starts_with(c.expected_start))
        << activity.probe().error.value_or("none");

    // A connected browser is worth more than the reason none could connect.
    FakeBrowser browser(activity.socket_path());
    ASSERT_TRUE(browser.report("example.test", true));
    EXPECT_TRUE(eventually([&] { return activity.probe().error == std::nullopt; }));
  }
}

TEST_F(BrowserLinkActivityTest, ProbesAndClosesTabsThroughTheLink) {
  BrowserLinkActivity activity(settings());
  activity.start();
  // The platform keeps a reference to the activity, so the activity is declared first and
  // destroyed after it. The installer is there only to complete the platform; no test here calls
  // it.
  LinuxPlatform platform(HelperInstaller({}), activity);
  FakeBrowser browser(activity.socket_path());
  ASSERT_TRUE(browser.connected());
  ASSERT_TRUE(browser.report("mail.example.test", true));
  // The report arrives on its own time, so the test waits for it before taking the one probe that
  // it examines.
  ASSERT_TRUE(eventually([&] { return !platform.probe_active_domain().domains.empty(); }));
  const ProbeReport probe = platform.probe_active_domain();
  EXPECT_EQ(probe.domains, std::vector<std::string>{"mail.example.test"});
  EXPECT_EQ(probe.active_domain, "mail.example.test");
  EXPECT_EQ(probe.error, std::nullopt);

  // The browser answers the close request it gets with a count of 2.
  std::optional<nlohmann::json> request;
  // The close call returns the browser's count, so the answer has to come from a second thread
  // while this one is inside the call. The answer repeats the id of the request.
  std::thread answering([&] {
    request = browser.receive();
    if (request) browser.send({{"type", "closed"}, {"id", (*request)["id"]}, {"count", 2}});
  });
  // Only "Example.TEST" gets through the filter, in lower case; the name with "ü" and the one with
  // an underscore are dropped. The result 2 is the count the browser sent, not the number of
  // domains, which is 1.
  EXPECT_EQ(platform.close_browser_tabs({"münchen.example", "Example.TEST", "a_b.example"}), 2u);
  // `request` is written by the other thread and may be read only after this join.
  answering.join();
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["domains"], nlohmann::json::array({"example.test"}));

  // With false as the second argument, the domain reported before leaves the probe again.
  ASSERT_TRUE(browser.report("example.test", false));
  EXPECT_TRUE(eventually([&] { return platform.probe_active_domain().domains.empty(); }));
}

TEST_F(BrowserLinkActivityTest, ShowsBlocksAndGivesTheRefusedVisitsThroughTheLink) {
  BrowserLinkActivity activity(settings());
  activity.start();
  LinuxPlatform platform(HelperInstaller({}), activity);
  FakeBrowser browser(activity.socket_path());
  ASSERT_TRUE(browser.connected());
  platform.show_blocks({{"social.example", "Social", BlockReason::Schedule, "17:30"}});
  const auto rules = browser.receive();
  ASSERT_TRUE(rules);
  // Compared as parsed JSON, so the order of the keys does not matter. The Schedule reason has to
  // arrive as the word "schedule".
  EXPECT_EQ(*rules, nlohmann::json::parse(R"({"type":"rules","rules":[
      {"domain":"social.example","group":"Social","reason":"schedule","until":"17:30"}]})"));

  ASSERT_TRUE(browser.send({{"type", "blocked"}, {"domain", "social.example"}}));
  std::vector<std::string> visits;
  EXPECT_TRUE(eventually([&] {
    // Collects over all polls: visits handed out by one call need not come again in the next, so
    // looking at the last result alone could lose them.
    for (auto& visit : platform.take_blocked_visits()) visits.push_back(std::move(visit));
    return !visits.empty();
  }));
  EXPECT_EQ(visits, std::vector<std::string>{"social.example"});
}

TEST_F(BrowserLinkActivityTest, TakesTheSocketOverOnceItsHolderHasGone) {
  browser::LinkOptions holder_options;
  holder_options.socket_path = settings().socket_path;
  // Held by pointer so that the socket's holder can be destroyed in the middle of the test.
  auto holder = std::make_unique<browser::BrowserLink>(holder_options);
  ASSERT_EQ(holder->start(), std::nullopt);
  BrowserLinkSettings later = settings();
  later.retry_gap = 1s;
  BrowserLinkActivity activity(later);
  // The link's own attempt falls between these two instants.
  const auto before_start = std::chrono::steady_clock::now();
  activity.start();
  const auto after_start = std::chrono::steady_clock::now();
  const std::string taken = "Another Sorvane is already serving browsers at " + later.socket_path.string();
  EXPECT_EQ(activity.probe().error, taken);

  holder.reset();
  const ProbeReport early = activity.probe();
  // Judged only if less than the gap has passed since the earliest moment the link can have tried.
  // On a slow machine, where 1.2 s may have gone by, a second attempt is legitimate and the check
  // is skipped.
  if (std::chrono::steady_clock::now() - before_start < later.retry_gap) {
    EXPECT_EQ(early.error, taken) << "tried again before the gap";
  }
  // Counts from the latest moment the first attempt can have been made, so the full gap is over
  // wherever between the two instants it fell.
  std::this_thread::sleep_until(after_start + later.retry_gap);
  // The first probe after the gap already gives the ordinary guidance instead of the conflict; the
  // connection below then shows that the socket really is served.
  EXPECT_EQ(activity.probe().error, no_browser_guidance(later.machine_root, packaged_extension_places()));
  FakeBrowser browser(activity.socket_path());
  EXPECT_TRUE(browser.connected());
}

}  // namespace
}  // namespace sorvane
