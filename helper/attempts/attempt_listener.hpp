#pragma once
// The blocked-attempt listener. Blocked names resolve to an address whose
// connections end up on the two listening sockets this listener is given, so
// a browser that tries one connects here: on the HTTP socket the request's
// Host names the site, on the TLS socket the ClientHello's server name does.
// Each connection is counted for the uid that owns the client's socket (see
// peer_uid.hpp), when that uid's list blocks the name (the connections a
// browser makes for it within a few seconds as one attempt). Plain HTTP gets a
// short "blocked by Sorvane" page; TLS connections are closed, as there is no
// certificate to answer with. A connection whose uid cannot be found is
// answered as not blocked (404, or closed) and never counted.
//
// The listener binds nothing: the daemon creates, binds and listens the
// sockets and hands them over with serve(). It reads what any local program
// (or a web page) sends, so it is meant to run in an unprivileged process
// (listener_child.hpp), and every peer is bounded: a cap on open connections
// per uid (uids that cannot be found share one), a cap on all of them, a short
// deadline from accept until the name is known, a longer one for the whole
// connection, and a cap on the bytes read before the name is known. A uid over
// its cap has its new connections closed at once; the other uids are still
// served.
//
// Threads: one thread of its own runs an epoll loop from construction to
// destruction. serve() and stop_serving() may be called from any thread (not
// from a callback); they return once the loop has taken the change. The
// callbacks run on the loop thread, one at a time.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sorvane::helper::attempts {

struct ListenerOptions {
  std::chrono::milliseconds name_timeout{2000};        // from accept until the name must be known
  std::chrono::milliseconds connection_timeout{5000};  // from accept to close, whatever the client does
  std::size_t max_connections = 256;
  std::size_t max_connections_per_uid = 16;
  std::size_t max_head_bytes = 16 * 1024;  // read before the name must be known
  // Connections from one uid naming a host within this long of the attempt
  // last counted for it belong to that attempt: a browser tries a closed TLS
  // handshake again several times and fetches the favicon over a connection of
  // its own. 0 counts every connection.
  std::chrono::milliseconds same_attempt_window{5000};
  // Connections closed over a cap are logged as counts, at most this often.
  std::chrono::milliseconds refusal_log_interval{60000};
};

// Called on the listener's thread, one call at a time; they must not block for
// long. A callback that throws is taken as "not blocked" / ignored.
struct ListenerCallbacks {
  // True when `name` (lower case, no port, no trailing dot) is to be counted
  // for `uid`.
  std::function<bool(uid_t uid, std::string_view name)> is_blocked;
  // One attempt by `uid` to reach `name` (a name is_blocked accepted for that
  // uid, as the client sent it).
  std::function<void(uid_t uid, std::string_view name)> on_attempt;
  // Optional: a line worth logging (counts of refused connections, a failure
  // of the loop).
  std::function<void(std::string_view message)> log;
};

class AttemptListener {
 public:
  // Starts the loop thread (serving nothing yet). Throws std::system_error
  // when the loop cannot be set up (epoll, eventfd, thread).
  AttemptListener(ListenerOptions options, ListenerCallbacks callbacks);
  ~AttemptListener();  // closes everything and joins the thread
  AttemptListener(const AttemptListener&) = delete;
  AttemptListener& operator=(const AttemptListener&) = delete;

  // Serves two bound, listening TCP sockets (made non-blocking here),
  // replacing any served before (their connections are closed). Takes
  // ownership of both descriptors, also when it throws std::invalid_argument
  // because one is not a listening socket (then nothing changes).
  void serve(int http_fd, int tls_fd);

  // Closes the served sockets and their connections. Nothing happens when
  // nothing is served.
  void stop_serving();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The whole HTTP answer to a request for a blocked name.
std::string blocked_page_response(std::string_view name);

}  // namespace sorvane::helper::attempts
