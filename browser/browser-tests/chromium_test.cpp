// Debian's Chromium with the built extension loaded (--load-extension), a
// temporary profile whose NativeMessagingHosts folder names the built host,
// *.test names sent to the test's HTTP server by its resolver rules, and the
// tabs opened over DevTools (see devtools_request).

#include "real_browser.hpp"

namespace sorvane::browser::testing {
namespace {

TEST(Chromium, ReportsTheFrontTabAndClosesTabsByDomain) {
  TempDir dir;
  const auto profile = dir.path() / "profile";
  const auto log = dir.path() / "chromium.log";
  copy_file_to(SORVANE_CHROMIUM_HOST_MANIFEST, profile / "NativeMessagingHosts", "com.kelo.sorvane.json");
  BrowserLink link{LinkOptions{dir.path() / "run" / "browser.sock", 15000ms, 5000ms, {}}};
  ASSERT_EQ(link.start(), std::nullopt);
  PageServer pages;
  {
    BrowserProcess chromium(
        {SORVANE_CHROMIUM_PATH, "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + profile.string(), "--load-extension=" SORVANE_CHROMIUM_EXTENSION,
         "--disable-extensions-except=" SORVANE_CHROMIUM_EXTENSION,
         "--host-resolver-rules=MAP *.test 127.0.0.1:" + std::to_string(pages.port()), "--remote-debugging-port=0",
         "about:blank"},
        {{"SORVANE_BROWSER_SOCKET", link.socket_path().string()}}, log);
    for (const char* url : {"http://beta.test/moves", "http://mail.alpha.test/"}) {
      ASSERT_TRUE(open_chromium_tab(profile, url)) << url;  // the last one opened is in front
    }
    close_chromium_tabs_on(profile, "about:blank");  // beta.test's tab is to be the last one left
    check_tracking(link, chromium);
  }
  show_log_on_failure(log);
}

// Network rules redirect to the block page; the resolver rules send every
// *.test name, also https://, to the page server (never reached for a blocked one).
TEST(Chromium, ShowsTheBlockPageForBlockedSitesAndOpenTabs) {
  TempDir dir;
  const auto profile = dir.path() / "profile";
  const auto log = dir.path() / "chromium.log";
  copy_file_to(SORVANE_CHROMIUM_HOST_MANIFEST, profile / "NativeMessagingHosts", "com.kelo.sorvane.json");
  BrowserLink link{LinkOptions{dir.path() / "run" / "browser.sock", 15000ms, 5000ms, {}}};
  ASSERT_EQ(link.start(), std::nullopt);
  PageServer pages;
  {
    BrowserProcess chromium(
        {SORVANE_CHROMIUM_PATH, "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + profile.string(), "--load-extension=" SORVANE_CHROMIUM_EXTENSION,
         "--disable-extensions-except=" SORVANE_CHROMIUM_EXTENSION,
         "--host-resolver-rules=MAP *.test 127.0.0.1:" + std::to_string(pages.port()), "--remote-debugging-port=0",
         "about:blank"},
        {{"SORVANE_BROWSER_SOCKET", link.socket_path().string()}}, log);
    for (const char* url : {"http://one.test/drive", "http://two.test/drive", "http://open.test/drive"}) {
      ASSERT_TRUE(open_chromium_tab(profile, url)) << url;  // the last one opened is in front
    }
    check_block_page(link, chromium, pages, "");
  }
  show_log_on_failure(log);
}

}  // namespace
}  // namespace sorvane::browser::testing
