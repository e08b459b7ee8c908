// Debian's Firefox ESR with the built extension installed in a temporary
// profile (signature check off, which ESR allows), the host manifest in the
// temporary home's ~/.mozilla/native-messaging-hosts, and every name resolved
// to 127.0.0.1 (the test's HTTP server's port is in the addresses).

#include "real_browser.hpp"

namespace sorvane::browser::testing {
namespace {

TEST(Firefox, ReportsTheFrontTabAndClosesTabsByDomain) {
  BrowserBed bed;
  ASSERT_EQ(bed.link.start(), std::nullopt);
  const std::string port = std::to_string(bed.pages.port());
  {
    BrowserProcess firefox(
        firefox_command(bed, {"http://mail.alpha.test:" + port + "/", "http://beta.test:" + port + "/moves"}),
        {{"HOME", bed.home.string()}, bed.link_socket()}, bed.log);
    check_tracking(bed.link, firefox);
  }
  show_log_on_failure(bed.log);
}

// Firefox grants an add-on installed this way no host access, so the network
// rules refuse the request and the extension then opens the block page in the tab.
TEST(Firefox, ShowsTheBlockPageForBlockedSitesAndOpenTabs) {
  BrowserBed bed;
  ASSERT_EQ(bed.link.start(), std::nullopt);
  const std::string port = ":" + std::to_string(bed.pages.port());
  {
    BrowserProcess firefox(
        firefox_command(bed, {"http://open.test" + port + "/drive", "http://one.test" + port + "/drive",
                              "http://two.test" + port + "/drive"}),
        {{"HOME", bed.home.string()}, bed.link_socket()}, bed.log);
    check_block_page(bed.link, firefox, bed.pages, port);
  }
  show_log_on_failure(bed.log);
}

// Firefox refuses a site its WebsiteFilter policy names before the add-on's
// network rule sees the request, with its own error page: the add-on still
// sends the tab to its block page, counted once as a visit. The real helper's
// policy for social.test is in the test's own etc/firefox/policies, laid over
// /etc (overlay, private mount namespace) before Firefox starts; the add-on
// blocks open.test and social.test.
TEST(Firefox, ShowsTheBlockPageWhenItsPolicyRefusesABlockedSite) {
  if (!namespaces_available()) GTEST_SKIP() << "needs root, ip, and private mount and network namespaces";
  BrowserBed bed;
  BrowserLink& link = bed.link;
  PageServer& pages = bed.pages;
  const auto root = bed.dir.path() / "root";
  std::filesystem::create_directories(root / "etc/firefox/policies");
  Helper helper(SORVANE_HELPER_PATH, SORVANE_HELPER_CLIENT_PATH, bed.dir.path(), root);
  const std::string answer = helper.block("social.test");
  ASSERT_NE(answer.find(R"("ok":true)"), std::string::npos) << answer << helper.log();
  ASSERT_TRUE(std::filesystem::exists(root / "etc/firefox/policies/policies.json")) << helper.log();

  ASSERT_EQ(link.start(), std::nullopt);
  const std::string port = ":" + std::to_string(pages.port());
  {
    BrowserProcess firefox(with_private_mounts("mount -t overlay overlay -o \"lowerdir=$0:/etc\" /etc", root / "etc",
                                               firefox_command(bed, {"http://open.test" + port + "/drive",
                                                                     "http://one.test" + port + "/drive"})),
                           {{"HOME", bed.home.string()}, bed.link_socket()}, bed.log);
    const std::string& display = firefox.display();
    ASSERT_TRUE(block_the_open_site(link, display));  // the open tab switched: no visit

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
  show_log_on_failure(bed.log);
}

}  // namespace
}  // namespace sorvane::browser::testing
