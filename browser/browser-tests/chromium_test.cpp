// Debian's Chromium with the built extension loaded (--load-extension), a
// temporary profile whose NativeMessagingHosts folder names the built host,
// *.test names sent to the test's HTTP server by its resolver rules, and the
// tabs opened over DevTools (see devtools_request).

#include "real_browser.hpp"

// After Xlib (real_browser.hpp).
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace sorvane::browser::testing {
namespace {

TEST(Chromium, ReportsTheFrontTabAndClosesTabsByDomain) {
  BrowserBed bed;
  ASSERT_EQ(bed.link.start(), std::nullopt);
  const auto& profile = bed.profile;
  {
    BrowserProcess chromium(chromium_command(bed), {bed.link_socket()}, bed.log);
    for (const char* url : {"http://beta.test/moves", "http://mail.alpha.test/"}) {
      ASSERT_TRUE(open_chromium_tab(profile, url)) << url;  // the last one opened is in front
    }
    close_chromium_tabs_on(profile, "about:blank");  // beta.test's tab is to be the last one left
    check_tracking(bed.link, chromium);
  }
  show_log_on_failure(bed.log);
}

// Network rules redirect to the block page; the resolver rules send every
// *.test name, also https://, to the page server (never reached for a blocked one).
TEST(Chromium, ShowsTheBlockPageForBlockedSitesAndOpenTabs) {
  BrowserBed bed;
  ASSERT_EQ(bed.link.start(), std::nullopt);
  const auto& profile = bed.profile;
  {
    BrowserProcess chromium(chromium_command(bed), {bed.link_socket()}, bed.log);
    for (const char* url : {"http://one.test/drive", "http://two.test/drive", "http://open.test/drive"}) {
      ASSERT_TRUE(open_chromium_tab(profile, url)) << url;  // the last one opened is in front
    }
    check_block_page(bed.link, chromium, bed.pages, "");
  }
  show_log_on_failure(bed.log);
}

// The tabs showing the extension's block page: their DevTools ids by address.
std::map<std::string, std::string> block_pages(const std::filesystem::path& profile) {
  std::map<std::string, std::string> pages;
  const auto list = devtools_request(profile, "GET", "/json/list");
  if (!list) return pages;
  for (const auto& target : nlohmann::json::parse(*list, nullptr, false)) {
    const std::string url = target.is_object() ? target.value("url", "") : "";
    if (url.starts_with("chrome-extension://") && url.find("/blocked.html?") != std::string::npos)
      pages[url] = target.value("id", "");
  }
  return pages;
}

// The id of the tab showing the block page of a refused visit to `domain` at
// `encoded_url` (as the block page's address encodes it), or "".
std::string block_page_tab(const std::filesystem::path& profile, const std::string& domain,
                           const std::string& encoded_url) {
  for (const auto& [url, id] : block_pages(profile)) {
    if (url.find("domain=" + domain + "&") != std::string::npos && url.find("&visit=1&") != std::string::npos &&
        url.ends_with("&from=" + encoded_url))
      return id;
  }
  return {};
}

// The user clicks in the middle of the screen (the browser's page).
void click(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return;
  XTestFakeMotionEvent(display, -1, 640, 400, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

// The user presses Alt+Left (back) in the browser.
void press_back(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return;
  const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
  const KeyCode left = XKeysymToKeycode(display, XK_Left);
  XTestFakeKeyEvent(display, alt, True, CurrentTime);
  XTestFakeKeyEvent(display, left, True, CurrentTime);
  XTestFakeKeyEvent(display, left, False, CurrentTime);
  XTestFakeKeyEvent(display, alt, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

// Chromium refuses a site its policy names before the extension's network
// rule can redirect the navigation, and commits its own error page at the
// site's address: the extension sends that tab to the block page, counted
// once as a visit. The helper's live policy for social.test is in Chromium's
// managed policy folder (the test's own, bound over /etc/chromium in a
// private mount namespace) before Chromium starts; the extension blocks
// open.test and social.test. Only a committed address gives the block page
// a `from` (the network rule's redirect carries none), so the block pages'
// addresses show that the policy refused these navigations. Going back from
// such a block page passes the refused address to the page before it.
TEST(Chromium, ShowsTheBlockPageWhenItsPolicyRefusesABlockedSite) {
  if (!namespaces_available()) GTEST_SKIP() << "needs root, ip, and private mount and network namespaces";
  if (!std::filesystem::is_directory("/etc/chromium")) GTEST_SKIP() << "Debian's Chromium settings are not there";
  BrowserBed bed;
  BrowserLink& link = bed.link;
  const auto& profile = bed.profile;
  const auto root = bed.dir.path() / "root";
  // The machine's Chromium settings, and a managed policy folder of the test's own.
  std::filesystem::create_directories(root / "etc");
  std::filesystem::copy("/etc/chromium", root / "etc/chromium",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  std::filesystem::remove_all(root / "etc/chromium/policies/managed");
  std::filesystem::create_directories(root / "etc/chromium/policies/managed");
  Helper helper(SORVANE_HELPER_PATH, SORVANE_HELPER_CLIENT_PATH, bed.dir.path(), root);
  const std::string answer = helper.block("social.test");
  ASSERT_NE(answer.find(R"("ok":true)"), std::string::npos) << answer << helper.log();
  ASSERT_TRUE(std::filesystem::exists(root / "etc/chromium/policies/managed/sorvane-blocklist.json")) << helper.log();

  ASSERT_EQ(link.start(), std::nullopt);
  {
    BrowserProcess chromium(
        with_private_mounts("mount --bind \"$0\" /etc/chromium", root / "etc/chromium", chromium_command(bed)),
        {bed.link_socket()}, bed.log);
    ASSERT_TRUE(open_chromium_tab(profile, "http://open.test/"));
    const std::string& display = chromium.display();
    ASSERT_TRUE(block_the_open_site(link, display));  // the open tab switched: no visit

    // The user follows a link there, and opens a tab there.
    ASSERT_TRUE(open_chromium_tab(profile, "http://one.test/link?http://social.test/"));
    ASSERT_TRUE(eventually([&] { return window_titled(display, "Sorvane test page on one.test"); }, 30s));
    click(display);
    std::string followed_link;
    ASSERT_TRUE(eventually(
        [&] {
          followed_link = block_page_tab(profile, "social.test", "http%3A%2F%2Fsocial.test%2F");
          return !followed_link.empty();
        },
        30s))
        << "block pages: " << ::testing::PrintToString(block_pages(profile));
    ASSERT_TRUE(open_chromium_tab(profile, "http://www.social.test/page"));
    EXPECT_TRUE(eventually(
        [&] { return !block_page_tab(profile, "social.test", "http%3A%2F%2Fwww.social.test%2Fpage").empty(); }, 30s))
        << "block pages: " << ::testing::PrintToString(block_pages(profile));
    std::vector<std::string> visits;
    auto take_visits = [&] {
      for (auto& visit : link.take_blocked_visits()) visits.push_back(std::move(visit));
    };
    EXPECT_TRUE(eventually(
        [&] {
          take_visits();
          return visits.size() >= 2;
        },
        30s));
    std::this_thread::sleep_for(2s);  // nothing more comes: each refusal counts once
    take_visits();
    EXPECT_EQ(visits, (Strings{"social.test", "social.test"}));

    // Back from the block page passes the refused address (still in the
    // history) and reaches the page before it, with no new visit.
    ASSERT_TRUE(devtools_request(profile, "GET", "/json/activate/" + followed_link));
    ASSERT_TRUE(eventually([&] { return window_titled(display, "social.test blocked by Sorvane"); }, 30s));
    press_back(display);
    EXPECT_TRUE(eventually([&] { return window_titled(display, "Sorvane test page on one.test"); }, 30s))
        << "windows: " << ::testing::PrintToString(window_titles(display));
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(link.take_blocked_visits().empty());
  }
  show_log_on_failure(bed.log);
}

}  // namespace
}  // namespace sorvane::browser::testing
