// Debian's Chromium with the built extension loaded (--load-extension), a
// temporary profile whose NativeMessagingHosts folder names the built host,
// and *.test names sent to the test's HTTP server by its resolver rules.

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
         "--host-resolver-rules=MAP *.test 127.0.0.1:" + std::to_string(pages.port()), "http://mail.alpha.test/",
         "http://beta.test/moves"},
        {{"SORVANE_BROWSER_SOCKET", link.socket_path().string()}}, log);
    check_tracking(link, chromium);
  }
  show_log_on_failure(log);
}

}  // namespace
}  // namespace sorvane::browser::testing
