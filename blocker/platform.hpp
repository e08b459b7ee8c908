#pragma once
// The operating-system side of the core: what the browser is showing, closing
// browser tabs, and installing or removing the blocker helper.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blocker/active_block.hpp"

namespace sorvane {

/// What the activity probe saw in the browser.
struct ProbeReport {
  std::vector<std::string> domains;          // in use now
  std::optional<std::string> active_domain;  // to report as last active
  std::optional<std::string> error;          // the probe's failure text
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual ProbeReport probe_active_domain() = 0;
  /// Drops every domain that is not 1-253 bytes of ASCII letters, digits, "-"
  /// and ".", then closes the browser tabs of the rest. Gives the number closed.
  std::size_t close_browser_tabs(const std::vector<std::string>& domains);
  /// Tells the browsers what is blocked now, so that they show their block
  /// page for these domains (and switch open tabs to it). Giving the same set
  /// again changes nothing; the browsers that connect later get the latest.
  virtual void show_blocks(const std::vector<ActiveBlock>&) {}
  /// The blocked sites' domains whose pages the browsers refused since the
  /// last call, one entry per visit.
  virtual std::vector<std::string> take_blocked_visits() { return {}; }
  /// Nothing on success, else the failure text. Both may wait a long time
  /// (the user's authorization): call them from tasks.
  virtual std::optional<std::string> install_helper() = 0;
  virtual std::optional<std::string> uninstall_helper() = 0;

 protected:
  /// Closes the tabs of already filtered domains.
  virtual std::size_t close_tabs(const std::vector<std::string>& domains) = 0;
};

/// No probe, no tabs, no installer: the operations of a platform without
/// blocking. Its two failure texts are stand-ins kept word for word on purpose
/// (the page and its tests show them as they are); real platform work goes in
/// platform/, not here.
class UnsupportedPlatform final : public Platform {
 public:
  ProbeReport probe_active_domain() override { return {}; }
  std::optional<std::string> install_helper() override { return "Windows helper installation not yet implemented"; }
  std::optional<std::string> uninstall_helper() override { return "Windows uninstall not yet implemented"; }

 protected:
  std::size_t close_tabs(const std::vector<std::string>&) override { return 0; }
};

/// The filter for names handed to a browser: 1 to 253 bytes of ASCII letters,
/// digits, "-" and ".".
bool passes_domain_filter(std::string_view domain);

/// The domains that close_browser_tabs keeps, in order.
std::vector<std::string> closable_domains(const std::vector<std::string>& domains);

}  // namespace sorvane
