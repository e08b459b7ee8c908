#pragma once
// The operating-system side of the core: what the browser is showing, closing
// browser tabs, and installing or removing the blocker helper.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "blocker/active_block.hpp"

namespace sorvane {

/// What the activity probe saw in the browser.
struct ProbeReport {
  std::vector<std::string> domains;          // in use now
  std::optional<std::string> active_domain;  // to report as last active
  std::optional<std::string> error;          // why the probe cannot know, in words a user can act on
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual ProbeReport probe_active_domain() = 0;
  /// Drops every domain that does not pass the domain filter (domain_filter.hpp),
  /// then closes the browser tabs of the rest. Gives the number closed.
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

}  // namespace sorvane
