#pragma once
// The program's side of browser tracking: a server on the per-user socket that
// the native messaging host (started by each browser's extension) connects to.
// Each connection is one browser; it reports the host of its focused window's
// active tab and answers requests to close tabs.
//
// Wire format on the socket: newline-delimited JSON objects (UTF-8, one object
// per line, no newline inside), each line at most kMaxMessageBytes.
//   browser -> program  {"type":"hello","origin":"chrome-extension://ID/"}
//                       {"type":"report","domain":"example.com"|null,"focused":true|false}
//                       {"type":"closed","id":N,"count":K}
//                       {"type":"blocked","domain":"example.com"}  (its block page was shown for a visit)
//   program -> browser  {"type":"close","id":N,"domains":["example.com",...]}
//                       {"type":"rules","rules":[{"domain":"example.com","group":"Social"|null,
//                         "reason":"always"|"allowance"|"schedule"|"session","until":"17:00"|null},...]}
//                       (what is blocked now: on every change and to each browser as it connects)

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blocker/active_block.hpp"

namespace sorvane::browser {

// Chromium refuses host-to-browser messages above 1 MiB; the same bound holds
// for every message in either direction.
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;

// Blocked visits kept until the core takes them.
inline constexpr std::size_t kMaxPendingVisits = 1000;

inline constexpr const char* kNoBrowserText =
    "No browser is connected: install the Sorvane extension in Chromium or Firefox";

// What the browsers say is in use now.
struct Probe {
  // The active tab's domain of the focused browser window, or empty.
  std::vector<std::string> domains;
  // The same domain, to remember as the last active one.
  std::optional<std::string> active_domain;
  // Why nothing can be known, in words a user can act on.
  std::optional<std::string> error;
};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

struct LinkOptions {
  // Empty: default_socket_path().
  std::filesystem::path socket_path;
  // A report older than this no longer counts.
  std::chrono::milliseconds freshness{15000};
  // close_tabs waits at most this long for the browsers' answers.
  std::chrono::milliseconds close_timeout{2000};
  // Empty: std::chrono::steady_clock::now.
  SteadyClock clock;
};

// SORVANE_BROWSER_SOCKET when set; otherwise
// $XDG_RUNTIME_DIR/com.kelo.sorvane/browser.sock (with /run/user/UID when the
// variable is unset).
std::filesystem::path default_socket_path();

// A domain as a browser may report it: the names tabs may be closed for
// (passes_domain_filter in blocker/domain_filter.hpp), in lower case.
bool is_reportable_domain(const std::string& domain);

class BrowserLink {
 public:
  explicit BrowserLink(LinkOptions options = {});
  ~BrowserLink();  // stops
  BrowserLink(const BrowserLink&) = delete;
  BrowserLink& operator=(const BrowserLink&) = delete;

  // Creates the socket's folder (owner-only), replaces a stale socket file
  // that nobody answers on, listens, and starts the I/O thread. Gives a
  // failure text, or nothing once listening. Calling it again while running
  // does nothing.
  std::optional<std::string> start();
  // Closes every connection, removes the socket file and joins the thread.
  void stop();

  // Thread-safe. The newest fresh report whose window has focus gives the
  // domain; with no browser connected the error says so.
  Probe probe() const;
  // Thread-safe. Asks every connected browser to close the tabs of these
  // domains (after closable_domains) or their subdomains; waits for the
  // answers at most close_timeout and gives the sum of the counts received.
  std::uint64_t close_tabs(const std::vector<std::string>& domains);
  // Thread-safe. Tells every connected browser what is blocked now, and each
  // browser that connects later, so that its block page shows for these
  // domains; the same set again sends nothing. Domains that do not pass the
  // domain filter are left out, and so are the last entries of a set whose
  // message would exceed kMaxMessageBytes.
  void set_block_rules(const std::vector<ActiveBlock>& blocks);
  // Thread-safe. The domains of the blocked visits the browsers reported since
  // the last call (at most kMaxPendingVisits; more are dropped), oldest first.
  std::vector<std::string> take_blocked_visits();
  // Thread-safe. Browsers connected now.
  std::size_t browser_count() const;

  const std::filesystem::path& socket_path() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvane::browser
