#pragma once
// The browser's side of the platform operations through the browser extension:
// a BrowserActivity over the link (browser/link) that the extension's native
// host connects to. Starting it also tells the user's browsers where that
// host is (their native messaging host manifests).

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browser_link.hpp"
#include "platform/linux_platform.hpp"

namespace sorvane {

inline constexpr const char* kBrowserHostProgramName = "sorvane-browser-host";

struct BrowserLinkSettings {
  /// Empty: SORVANE_BROWSER_SOCKET, else the user's runtime directory (browser::default_socket_path()).
  std::filesystem::path socket_path;
  /// Whose browsers learn where the host is. Empty: the user's (g_get_home_dir()).
  std::filesystem::path home;
  /// Where Chromium and Google Chrome keep their folders. Empty: home/.config,
  /// or the user's (g_get_user_config_dir()) when the home too is the user's
  /// own (home left empty).
  std::filesystem::path config_home;
  /// Where the host program is looked for, in order. Empty: default_program_dirs().
  std::vector<std::filesystem::path> program_dirs;
  /// After a failed start, the next probe this much later tries again (the
  /// socket may have been another copy's, which has ended since).
  std::chrono::milliseconds retry_gap{30000};
  /// Where the browsers and the package's extension files are looked for
  /// when no browser is connected ("/" but in tests).
  std::filesystem::path machine_root = "/";
};

class BrowserLinkActivity final : public BrowserActivity {
 public:
  explicit BrowserLinkActivity(BrowserLinkSettings settings = {});

  /// Writes the host manifests for the user's browsers and starts listening
  /// for them. Never fails: what went wrong shows in probe()'s error.
  void start();

  /// The link's probe. While no browser is connected, the error says
  /// why the host cannot be found or announced, or else what to do in each
  /// browser on this machine (no_browser_guidance).
  ProbeReport probe() override;
  std::size_t close_tabs(const std::vector<std::string>& domains) override;
  void show_blocks(const std::vector<ActiveBlock>& blocks) override { link_.set_block_rules(blocks); }
  std::vector<std::string> take_blocked_visits() override { return link_.take_blocked_visits(); }

  const std::filesystem::path& socket_path() const { return link_.socket_path(); }
  /// The host program found at start, if any.
  const std::optional<std::filesystem::path>& host_program() const { return host_program_; }

 private:
  void announce_host();
  void start_link();

  BrowserLinkSettings settings_;
  browser::BrowserLink link_;
  std::optional<std::filesystem::path> host_program_;
  /// Why browsers cannot reach this program even with the extension installed.
  std::optional<std::string> host_problem_;

  std::mutex start_mutex_;
  bool listening_ = false;
  std::chrono::steady_clock::time_point last_start_;
};

}  // namespace sorvane
