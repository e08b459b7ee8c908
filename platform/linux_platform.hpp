#pragma once
// The platform operations on Linux: installing and removing the blocker
// helper (through polkit), and the browser's side (the activity probe and
// closing tabs) through whatever BrowserActivity the program gives it.

#include <cstddef>
#include <string>
#include <vector>

#include "blocker/platform.hpp"
#include "platform/helper_installer.hpp"

namespace sorvane {

/// What the browsers report and do for the core. The program's is
/// BrowserLinkActivity (browser_link_activity.hpp), over the browser extension.
class BrowserActivity {
 public:
  virtual ~BrowserActivity() = default;
  virtual ProbeReport probe() = 0;
  /// Gets domains already filtered by close_browser_tabs; gives the number of tabs closed.
  virtual std::size_t close_tabs(const std::vector<std::string>& domains) = 0;
  virtual void show_blocks(const std::vector<ActiveBlock>&) {}
  virtual std::vector<std::string> take_blocked_visits() { return {}; }
};

class LinuxPlatform final : public Platform {
 public:
  /// `browser` must outlive the platform.
  LinuxPlatform(HelperInstaller installer, BrowserActivity& browser)
      : installer_(std::move(installer)), browser_(browser) {}

  ProbeReport probe_active_domain() override { return browser_.probe(); }
  std::optional<std::string> install_helper() override { return installer_.install(); }
  std::optional<std::string> uninstall_helper() override { return installer_.uninstall(); }
  void show_blocks(const std::vector<ActiveBlock>& blocks) override { browser_.show_blocks(blocks); }
  std::vector<std::string> take_blocked_visits() override { return browser_.take_blocked_visits(); }

 protected:
  std::size_t close_tabs(const std::vector<std::string>& domains) override { return browser_.close_tabs(domains); }

 private:
  HelperInstaller installer_;
  BrowserActivity& browser_;
};

}  // namespace sorvane
