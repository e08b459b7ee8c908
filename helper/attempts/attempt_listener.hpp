#pragma once
// The blocked-attempt listener. Blocked names resolve to the loopback
// addresses, so a browser that tries one connects here: on the HTTP port the
// request's Host names the site, on the HTTPS port the ClientHello's server
// name does. A name the daemon says is blocked counts as an attempt (the
// connections a browser makes for it within a few seconds as one). Plain HTTP
// gets a short "blocked by Sorvane" page; TLS connections are closed, as there
// is no certificate to answer with.
//
// Best effort and bounded: a port that cannot be bound is reported in
// `status()` (and tried again now and then) while the others keep working;
// every connection has a deadline, a cap on the bytes read before the name is
// known, and there is a cap on open connections beyond which new ones are
// closed at once. One thread of its own runs an epoll loop.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::attempts {

struct ListenerOptions {
  std::vector<std::string> addresses{"127.0.0.1", "::1"};  // numeric IPv4 or IPv6 addresses
  std::uint16_t http_port = 80;                            // 0: a free port, the same on every address
  std::uint16_t https_port = 443;                          // 0: a free port, the same on every address
  std::chrono::milliseconds connection_timeout{5000};      // from accept to close, whatever the client does
  std::size_t max_connections = 64;
  std::size_t max_head_bytes = 16 * 1024;                // read before the name must be known
  std::chrono::milliseconds bind_retry_interval{30000};  // how often a port that failed is tried again
  // Connections naming a host within this long of the attempt last counted for
  // it belong to that attempt: a browser tries a closed TLS handshake again
  // several times and fetches the favicon over a connection of its own. 0
  // counts every connection.
  std::chrono::milliseconds same_attempt_window{5000};
};

// Called on the listener's thread, one call at a time; they must not block for
// long. A callback that throws is taken as "not blocked" / ignored.
struct ListenerCallbacks {
  // True when `name` (lower case, no port, no trailing dot) is to be counted:
  // on the current list or the www. twin of a listed domain.
  std::function<bool(std::string_view name)> is_blocked;
  // One attempt to reach `name` (a name is_blocked accepted, as the client sent it).
  std::function<void(std::string_view name)> on_attempt;
  // Optional: a line worth logging (a port that could not be bound, or came back).
  std::function<void(std::string_view message)> log;
};

// Per port: "ok" when every address is listening, else what failed, e.g.
// "127.0.0.1:80: Address already in use".
struct ListenerStatus {
  std::string http;
  std::string https;

  friend bool operator==(const ListenerStatus&, const ListenerStatus&) = default;
};

class AttemptListener {
 public:
  AttemptListener(ListenerOptions options, ListenerCallbacks callbacks);
  ~AttemptListener();  // stops
  AttemptListener(const AttemptListener&) = delete;
  AttemptListener& operator=(const AttemptListener&) = delete;

  // Binds every address and port it can, then serves on a thread of its own.
  // Failures to bind do not throw: they show in status(). Throws
  // std::system_error only when the loop itself cannot be set up (epoll,
  // eventfd, thread), and std::logic_error when started twice.
  void start();

  // Closes every socket and joins the thread. Safe to call more than once and
  // before start().
  void stop();

  ListenerStatus status() const;

  // The port in use for each protocol (the chosen one when 0 was asked for), 0
  // when no address could be bound.
  std::uint16_t http_port() const;
  std::uint16_t https_port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The whole HTTP answer to a request for a blocked name.
std::string blocked_page_response(std::string_view name);

}  // namespace sorvane::attempts
