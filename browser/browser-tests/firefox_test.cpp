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

}  // namespace
}  // namespace sorvane::browser::testing
