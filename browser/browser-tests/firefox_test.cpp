// Debian's Firefox ESR with the built extension installed in a temporary
// profile (signature check off, which ESR allows), the host manifest in the
// temporary home's ~/.mozilla/native-messaging-hosts, and every name resolved
// to 127.0.0.1 (the test's HTTP server's port is in the addresses).

#include "real_browser.hpp"

namespace sorvane::browser::testing {
namespace {

TEST(Firefox, ReportsTheFrontTabAndClosesTabsByDomain) {
  TempDir dir;
  const auto home = dir.path() / "home";
  const auto profile = dir.path() / "profile";
  const auto log = dir.path() / "firefox.log";
  write_firefox_prefs(profile);
  copy_file_to(SORVANE_FIREFOX_EXTENSION_XPI, profile / "extensions", "sorvane@kelo.com.xpi");
  copy_file_to(SORVANE_FIREFOX_HOST_MANIFEST, home / ".mozilla" / "native-messaging-hosts", "com.kelo.sorvane.json");
  BrowserLink link{LinkOptions{dir.path() / "run" / "browser.sock", 15000ms, 5000ms, {}}};
  ASSERT_EQ(link.start(), std::nullopt);
  PageServer pages;
  const std::string port = std::to_string(pages.port());
  {
    BrowserProcess firefox({SORVANE_FIREFOX_PATH, "--profile", profile.string(), "--no-remote",
                            "http://mail.alpha.test:" + port + "/", "http://beta.test:" + port + "/moves"},
                           {{"HOME", home.string()}, {"SORVANE_BROWSER_SOCKET", link.socket_path().string()}}, log);
    check_tracking(link, firefox);
  }
  show_log_on_failure(log);
}

// Firefox grants an add-on installed this way no host access, so the network
// rules refuse the request and the extension then opens the block page in the tab.
TEST(Firefox, ShowsTheBlockPageForBlockedSitesAndOpenTabs) {
  TempDir dir;
  const auto home = dir.path() / "home";
  const auto profile = dir.path() / "profile";
  const auto log = dir.path() / "firefox.log";
  write_firefox_prefs(profile);
  copy_file_to(SORVANE_FIREFOX_EXTENSION_XPI, profile / "extensions", "sorvane@kelo.com.xpi");
  copy_file_to(SORVANE_FIREFOX_HOST_MANIFEST, home / ".mozilla" / "native-messaging-hosts", "com.kelo.sorvane.json");
  BrowserLink link{LinkOptions{dir.path() / "run" / "browser.sock", 15000ms, 5000ms, {}}};
  ASSERT_EQ(link.start(), std::nullopt);
  PageServer pages;
  const std::string port = ":" + std::to_string(pages.port());
  {
    BrowserProcess firefox(
        {SORVANE_FIREFOX_PATH, "--profile", profile.string(), "--no-remote", "http://open.test" + port + "/drive",
         "http://one.test" + port + "/drive", "http://two.test" + port + "/drive"},
        {{"HOME", home.string()}, {"SORVANE_BROWSER_SOCKET", link.socket_path().string()}}, log);
    check_block_page(link, firefox, pages, port);
  }
  show_log_on_failure(log);
}

// Firefox refuses a site its WebsiteFilter policy names before the add-on's
// network rule sees the request, with its own error page: the add-on still
// sends the tab to its block page, counted once as a visit. The real helper's
// policy for social.test is in the test's own etc/firefox/policies, laid over
// /etc (overlay, private mount namespace) before Firefox starts; the add-on
// blocks open.test and social.test.
TEST(Firefox, ShowsTheBlockPageWhenItsPolicyRefusesABlockedSite) {
  if (!namespaces_available()) GTEST_SKIP() << "needs root, ip, and private mount and network namespaces";
  TempDir dir;
  const auto home = dir.path() / "home";
  const auto profile = dir.path() / "profile";
  const auto log = dir.path() / "firefox.log";
  const auto root = dir.path() / "root";
  std::filesystem::create_directories(root / "etc/firefox/policies");
  Helper helper(SORVANE_HELPER_PATH, SORVANE_HELPER_CLIENT_PATH, dir.path(), root);
  const std::string answer = helper.block("social.test");
  ASSERT_NE(answer.find(R"("ok":true)"), std::string::npos) << answer << helper.log();
  ASSERT_TRUE(std::filesystem::exists(root / "etc/firefox/policies/policies.json")) << helper.log();

  write_firefox_prefs(profile);
  copy_file_to(SORVANE_FIREFOX_EXTENSION_XPI, profile / "extensions", "sorvane@kelo.com.xpi");
  copy_file_to(SORVANE_FIREFOX_HOST_MANIFEST, home / ".mozilla" / "native-messaging-hosts", "com.kelo.sorvane.json");
  BrowserLink link{LinkOptions{dir.path() / "run" / "browser.sock", 15000ms, 5000ms, {}}};
  ASSERT_EQ(link.start(), std::nullopt);
  PageServer pages;
  const std::string port = ":" + std::to_string(pages.port());
  {
    BrowserProcess firefox({"unshare", "-m", "--propagation", "private", "sh", "-c",
                            "mount -t overlay overlay -o \"lowerdir=$0:/etc\" /etc && exec \"$@\"",
                            (root / "etc").string(), SORVANE_FIREFOX_PATH, "--profile", profile.string(), "--no-remote",
                            "http://open.test" + port + "/drive", "http://one.test" + port + "/drive"},
                           {{"HOME", home.string()}, {"SORVANE_BROWSER_SOCKET", link.socket_path().string()}}, log);
    const std::string& display = firefox.display();
    ASSERT_TRUE(eventually([&] { return link.probe().domains == Strings{"open.test"}; }, 90s))
        << "error: " << link.probe().error.value_or("none") << ", browsers connected: " << link.browser_count();
    // The add-on has its rules once the open tab switched (no visit).
    link.set_block_rules({{"open.test", "Social", BlockReason::Schedule, "17:30"},
                          {"social.test", "Social", BlockReason::Schedule, "17:30"}});
    ASSERT_TRUE(
        eventually([&] { return window_titled(display, "open.test blocked by Sorvane (Social, until 17:30)"); }, 30s))
        << "the add-on did not take its rules";

    pages.go("one.test", "http://social.test" + port + "/");
    std::vector<std::string> visits;
    auto take_visits = [&] {
      for (auto& visit : link.take_blocked_visits()) visits.push_back(std::move(visit));
      return !visits.empty();
    };
    EXPECT_TRUE(eventually(take_visits, 30s)) << "no block page for the refused visit";
    std::this_thread::sleep_for(2s);  // nothing more comes: the refusal counts once
    take_visits();
    EXPECT_EQ(visits, Strings{"social.test"});
  }
  show_log_on_failure(log);
}

}  // namespace
}  // namespace sorvane::browser::testing
