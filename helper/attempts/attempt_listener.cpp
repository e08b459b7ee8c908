/*
 * Accepts connections on one HTTP and one TLS listening socket, finds the host name each client
 * asks for and reports blocked attempts through callbacks. One thread runs an epoll loop that
 * works on the sockets, connections and counters; serve() and stop_serving() hand it a Change,
 * wake it through an eventfd and wait until the change is taken. Once the parser has an answer, a
 * TLS connection is closed, while an HTTP one gets a reply and is drained until the client closes.
 * Deadlines bound each connection's life, and caps limit how many are open in all and per user.
 */
#include "helper/attempts/attempt_listener.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "helper/attempts/peer_uid.hpp"
#include "helper/attempts/request_name.hpp"

namespace sorvane::helper::attempts {

namespace {

using Clock = std::chrono::steady_clock;

enum class Protocol { http, tls };

// Bytes read and thrown away after an answer, while waiting for the client to
// close: enough for a small request body, not a stream.
constexpr std::size_t max_drain_bytes = 64 * 1024;
constexpr auto accept_pause = std::chrono::milliseconds(100);
// Accepted per wake-up of one listening socket, so a flood of new connections
// does not hold up the ones already open.
constexpr int accepts_per_turn = 64;

std::string error_text(int error) { return std::strerror(error); }

// Both options must agree: SO_ACCEPTCONN says the socket is listening, SO_TYPE that it is a
// stream. A failing getsockopt, as on a closed descriptor or a plain file, gives false.
bool is_listening_socket(int fd) {
  int listening = 0;
  socklen_t length = sizeof listening;
  int type = 0;
  socklen_t type_length = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0 &&
         ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0 && type == SOCK_STREAM;
}

void close_if_open(int fd) {
  if (fd >= 0) ::close(fd);
}

std::string plain_response(std::string_view status_line, std::string_view body) {
  std::string response;
  response.append("HTTP/1.1 ").append(status_line).append("\r\n");
  response.append("Content-Type: text/plain; charset=utf-8\r\n");
  response.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  response.append("Cache-Control: no-store\r\nConnection: close\r\n\r\n");
  response.append(body);
  return response;
}

// The bucket a connection counts in for the per-uid cap: its uid, or one
// shared bucket for the connections whose uid is not known.
using UidBucket = std::int64_t;
// Cannot equal a real uid: uid_t is unsigned and 32 bits wide on Linux, and bucket_of widens it,
// so even 4294967295 stays positive.
constexpr UidBucket unknown_uid_bucket = -1;

UidBucket bucket_of(std::optional<uid_t> uid) { return uid ? static_cast<UidBucket>(*uid) : unknown_uid_bucket; }

std::string bucket_text(UidBucket bucket) {
  return bucket == unknown_uid_bucket ? "unknown uid" : "uid " + std::to_string(bucket);
}

// One accepted client. Its phase only moves forward, from reading to writing to draining. The
// descriptor is the key in the connections map, so erasing a Connection does not close its socket.
struct Connection {
  enum class Phase { reading, writing, draining };

  Protocol protocol;
  std::optional<uid_t> uid;
  Clock::time_point name_deadline;
  Clock::time_point deadline;
  Phase phase = Phase::reading;
  std::string received{};
  std::string reply{};
  std::size_t sent = 0;
  std::size_t drained = 0;

  // The name deadline counts only while reading. Both are fixed at accept and never extended: with
  // timeouts of 5 s and 30 s, a client that sends no name is closed after 5 s, and one being
  // answered after 30 s at the latest.
  Clock::time_point next_deadline() const {
    return phase == Phase::reading ? std::min(name_deadline, deadline) : deadline;
  }
};

// The (uid, name) pairs counted within the same-attempt window, oldest first,
// so expired ones leave in constant time each.
class RecentAttempts {
 public:
  // True when no attempt by `uid` on `name` was counted within `window`;
  // it then counts from `now`.
  bool starts_new(uid_t uid, const std::string& name, Clock::time_point now, Clock::duration window) {
    // Entries are appended in time order, so the walk can stop at the first one still inside the
    // window.
    while (!by_age_.empty() && now - by_age_.front().first >= window) {
      counted_.erase(by_age_.front().second);
      by_age_.pop_front();
    }
    std::string key = std::to_string(uid) + " " + name;
    // A repeat does not renew the stored time. With a 10 s window and a retry every 3 s, the
    // attempts at 0 s and 12 s count, and those at 3, 6 and 9 s do not.
    if (counted_.contains(key)) return false;
    counted_.insert(key);
    by_age_.emplace_back(now, std::move(key));
    return true;
  }

 private:
  std::unordered_set<std::string> counted_;
  std::deque<std::pair<Clock::time_point, std::string>> by_age_;
};

// Connections closed at once over a cap since they were last logged.
struct Refusals {
  std::size_t over_total_cap = 0;
  std::map<UidBucket, std::size_t> over_uid_cap;
  // Starts at the clock's epoch, so the first refusals are logged in the same loop turn; later
  // ones wait for the interval.
  Clock::time_point next_log{};

  bool any() const { return over_total_cap != 0 || !over_uid_cap.empty(); }
};

// A change asked for by serve() or stop_serving(), carried out by the loop.
struct Change {
  bool serve = false;  // else stop serving
  int http_fd = -1;
  int tls_fd = -1;
};

}  // namespace

std::string blocked_page_response(std::string_view name) {
  std::string body;
  body.append("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">");
  body.append("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
  body.append("<title>blocked by Sorvane</title></head>\n");
  body.append("<body style=\"font-family:sans-serif;text-align:center;margin-top:20vh;color:#333\">");
  body.append("<h1>blocked by Sorvane</h1><p>").append(name).append("</p></body></html>\n");

  std::string response = "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html; charset=utf-8\r\n";
  // Counts the bytes of the finished body, so nothing may be appended to body after this.
  response.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  response.append("Cache-Control: no-store\r\nConnection: close\r\n\r\n");
  response.append(body);
  return response;
}

struct AttemptListener::Impl {
  ListenerOptions options;
  ListenerCallbacks callbacks;

  int epoll_fd = -1;
  int wake_fd = -1;
  std::thread thread;
  std::atomic<bool> quitting{false};

  // Hand-over of changes to the loop thread.
  std::mutex caller_mutex;  // one serve() or stop_serving() at a time
  std::mutex change_mutex;
  std::condition_variable change_taken;
  std::optional<Change> pending_change;  // guarded by change_mutex
  bool loop_running = true;              // guarded by change_mutex

  // Loop thread only.
  int http_fd = -1;
  int tls_fd = -1;
  // Erasing an entry ends any reference to it, so a handler must not touch its Connection once
  // close_connection has run.
  std::unordered_map<int, Connection> connections;
  // Each count equals the number of entries in connections with that bucket. Buckets that reach
  // zero are removed, so the map does not grow with every uid ever seen.
  std::unordered_map<UidBucket, std::size_t> open_per_bucket;
  std::optional<Clock::time_point> accept_resumes_at;
  RecentAttempts recent_attempts;
  Refusals refusals;

  // The epoll set and the eventfd must be ready before the thread starts, because run() uses them
  // at once. The destructor does not run when a constructor throws, so each failure path closes
  // the descriptors itself.
  Impl(ListenerOptions options_in, ListenerCallbacks callbacks_in)
      : options(std::move(options_in)), callbacks(std::move(callbacks_in)) {
    epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) throw_with_cleanup(errno, "epoll_create1");
    wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0) throw_with_cleanup(errno, "eventfd");
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = wake_fd;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &wake) != 0) throw_with_cleanup(errno, "epoll_ctl");
    try {
      thread = std::thread([this] { run(); });
    } catch (...) {
      close_loop_descriptors();
      throw;
    }
  }

  ~Impl() {
    // The flag is set before the wake so that the loop sees it when epoll_wait returns. The join
    // comes before stop_serving_now(), which touches the loop's state without a lock, and the
    // eventfd is closed last because both wake() and the loop use it.
    quitting = true;
    wake();
    if (thread.joinable()) thread.join();
    stop_serving_now();
    close_loop_descriptors();
  }

  // Callers pass errno by value, so the closes here cannot change the error that is thrown.
  [[noreturn]] void throw_with_cleanup(int error, const char* what) {
    close_loop_descriptors();
    throw std::system_error(error, std::generic_category(), what);
  }

  void close_loop_descriptors() {
    close_if_open(wake_fd);
    close_if_open(epoll_fd);
    wake_fd = epoll_fd = -1;
  }

  // Wakes that come before the loop reads add up in the eventfd counter and are taken by one read.
  // A write refused because the counter is full can be dropped, since the descriptor is then
  // readable anyway.
  void wake() const {
    const std::uint64_t one = 1;
    while (::write(wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  // Runs on the loop thread too, where an exception leaving the callback would end the process.
  void log(const std::string& message) const {
    if (!callbacks.log) return;
    try {
      callbacks.log(message);
    } catch (...) {
    }
  }

  // ------------------------------------------------------------ changes

  void serve(int http, int tls) {
    // Takes ownership of both descriptors even when it throws. The same descriptor given twice is
    // refused and closed only once.
    if (http == tls || !is_listening_socket(http) || !is_listening_socket(tls)) {
      close_if_open(http);
      if (tls != http) close_if_open(tls);
      throw std::invalid_argument("the attempt listener was given a descriptor that is not a listening TCP socket");
    }
    // accept_connections() accepts until the socket has nothing left, so a blocking socket would
    // stall the loop and every open connection.
    for (const int fd : {http, tls}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    submit({.serve = true, .http_fd = http, .tls_fd = tls});
  }

  // Returns once the loop has carried out the change. caller_mutex keeps a second caller from
  // overwriting pending_change, and the wait releases change_mutex so that the loop can take it.
  // It must not be called from a callback on the loop thread, which would then wait for itself.
  void submit(Change change) {
    std::lock_guard caller_lock(caller_mutex);
    std::unique_lock lock(change_mutex);
    pending_change = change;
    wake();
    change_taken.wait(lock, [this] { return !pending_change || !loop_running; });
    if (pending_change) {  // the loop has ended: nothing is served any more
      close_if_open(pending_change->http_fd);
      close_if_open(pending_change->tls_fd);
      pending_change.reset();
    }
  }

  // Holds change_mutex throughout, so the caller cannot return before the work is done. The old
  // sockets and connections go first in either case, so a second serve() replaces what was served.
  void take_change() {
    std::lock_guard lock(change_mutex);
    if (!pending_change) return;
    stop_serving_now();
    if (pending_change->serve) start_serving(pending_change->http_fd, pending_change->tls_fd);
    pending_change.reset();
    change_taken.notify_all();
  }

  void start_serving(int http, int tls) {
    http_fd = http;
    tls_fd = tls;
    for (const int fd : {http_fd, tls_fd}) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = fd;
      if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0)
        log("cannot watch a listening socket: " + error_text(errno));
    }
    accept_resumes_at.reset();
  }

  void stop_serving_now() {
    for (auto& [fd, connection] : connections) ::close(fd);
    connections.clear();
    open_per_bucket.clear();
    for (int* fd : {&http_fd, &tls_fd}) {
      close_if_open(*fd);  // also leaves the epoll set
      *fd = -1;
    }
  }

  // ------------------------------------------------------------ the loop

  void run() {
    std::array<epoll_event, 64> events{};
    while (!quitting) {
      const int ready = ::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), wait_milliseconds());
      if (ready < 0 && errno != EINTR) {
        log("stopped: epoll_wait failed: " + error_text(errno));
        break;
      }
      for (int i = 0; i < ready; ++i) {
        const epoll_event& event = events[static_cast<std::size_t>(i)];
        if (event.data.fd == wake_fd) {
          std::uint64_t count = 0;
          while (::read(wake_fd, &count, sizeof count) < 0 && errno == EINTR) {
          }
          take_change();
        } else if (event.data.fd == http_fd || event.data.fd == tls_fd) {
          accept_connections(event.data.fd, event.data.fd == http_fd ? Protocol::http : Protocol::tls);
        } else {
          serve_connection(event.data.fd, event.events);
        }
      }
      // Timed work runs after every wake-up, including a timeout or a signal, when the loop above
      // handles no event.
      const Clock::time_point now = Clock::now();
      close_expired(now);
      resume_accepting_if_due(now);
      log_refusals_if_due(now);
    }
    // Tells a waiting submit() that its change will not be taken, so that it closes the
    // descriptors itself. Without this it would wait for ever after an epoll failure.
    std::lock_guard lock(change_mutex);
    loop_running = false;
    change_taken.notify_all();
  }

  // Gives the time to the earliest deadline, end of an accept pause or refusal log, or -1 to wait
  // without limit when there is none. Rounding up turns 0.4 ms into 1 ms, where 0 would make the
  // loop spin until the time came. An overdue time gives 0, and 90 s is cut to 60000 ms, after
  // which the rest is worked out afresh.
  int wait_milliseconds() const {
    std::optional<Clock::time_point> next;
    const auto consider = [&next](Clock::time_point when) { next = next ? std::min(*next, when) : when; };
    for (const auto& [fd, connection] : connections) consider(connection.next_deadline());
    if (accept_resumes_at) consider(*accept_resumes_at);
    if (refusals.any()) consider(refusals.next_log);
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
  }

  void set_interest(int fd, std::uint32_t interest) {
    epoll_event event{};
    event.events = interest;
    event.data.fd = fd;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &event);
  }

  // Out of descriptors: stop accepting for a moment rather than spin on a
  // listening socket that stays readable.
  void pause_accepting() {
    accept_resumes_at = Clock::now() + accept_pause;
    // With no interest the sockets stay in the epoll set, so resuming only has to restore the
    // mask.
    for (const int fd : {http_fd, tls_fd}) set_interest(fd, 0);
  }

  void resume_accepting_if_due(Clock::time_point now) {
    if (!accept_resumes_at || now < *accept_resumes_at) return;
    accept_resumes_at.reset();
    for (const int fd : {http_fd, tls_fd}) set_interest(fd, EPOLLIN);
  }

  std::size_t open_in(UidBucket bucket) const {
    const auto found = open_per_bucket.find(bucket);
    return found == open_per_bucket.end() ? 0 : found->second;
  }

  void accept_connections(int listening_fd, Protocol protocol) {
    // The sockets are watched level-triggered, so connections still waiting after the last turn
    // are reported again by the next epoll_wait.
    for (int turn = 0; turn < accepts_per_turn; ++turn) {
      const int fd = ::accept4(listening_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        // These errors come from a signal or a single failed client, so the next one is tried.
        // They still use up a turn, which keeps the loop bounded.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) pause_accepting();
        return;
      }
      // Checked before the uid is looked up, so a refusal at the total cap costs little and is
      // counted under that cap alone.
      if (connections.size() >= options.max_connections) {
        ++refusals.over_total_cap;
        ::close(fd);
        continue;
      }
      const std::optional<uid_t> uid = peer_uid(fd);
      const UidBucket bucket = bucket_of(uid);
      if (open_in(bucket) >= options.max_connections_per_uid) {
        ++refusals.over_uid_cap[bucket];
        ::close(fd);
        continue;
      }
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP;
      event.data.fd = fd;
      // The connection is stored and counted only after epoll has taken the descriptor, so a
      // failure here has no count to undo.
      if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
        ::close(fd);
        continue;
      }
      const Clock::time_point now = Clock::now();
      connections.emplace(fd, Connection{.protocol = protocol,
                                         .uid = uid,
                                         .name_deadline = now + options.name_timeout,
                                         .deadline = now + options.connection_timeout});
      ++open_per_bucket[bucket];
    }
  }

  // With both caps hit, the text reads for example "closed new connections at once: over the cap
  // of 32 per user (uid 1000: 5); over the cap of 256 in all: 3".
  void log_refusals_if_due(Clock::time_point now) {
    if (!refusals.any() || now < refusals.next_log) return;
    std::string message = "closed new connections at once:";
    if (!refusals.over_uid_cap.empty()) {
      message += " over the cap of " + std::to_string(options.max_connections_per_uid) + " per user (";
      bool first = true;
      for (const auto& [bucket, count] : refusals.over_uid_cap) {
        message += (first ? "" : ", ") + bucket_text(bucket) + ": " + std::to_string(count);
        first = false;
      }
      message += ")";
    }
    if (refusals.over_total_cap != 0) {
      message += std::string(refusals.over_uid_cap.empty() ? "" : ";") + " over the cap of " +
                 std::to_string(options.max_connections) + " in all: " + std::to_string(refusals.over_total_cap);
    }
    log(message);
    refusals = Refusals{};
    // Must follow the reset, which would otherwise put next_log back to the epoch and log on every
    // turn with a refusal.
    refusals.next_log = now + options.refusal_log_interval;
  }

  void close_connection(int fd) {
    const auto found = connections.find(fd);
    if (found == connections.end()) return;
    // The bucket is read before the erase, which destroys the Connection that holds the uid.
    const UidBucket bucket = bucket_of(found->second.uid);
    if (--open_per_bucket[bucket] == 0) open_per_bucket.erase(bucket);
    connections.erase(found);
    ::close(fd);  // also leaves the epoll set
  }

  void close_expired(Clock::time_point now) {
    // Collected first because close_connection erases from the map being walked.
    std::vector<int> expired;
    for (const auto& [fd, connection] : connections)
      if (connection.next_deadline() <= now) expired.push_back(fd);
    for (const int fd : expired) close_connection(fd);
  }

  void serve_connection(int fd, std::uint32_t events) {
    const auto found = connections.find(fd);
    // An earlier event of the same batch may have closed this connection, for instance through
    // take_change().
    if (found == connections.end()) return;
    Connection& connection = found->second;
    if ((events & EPOLLERR) != 0) return close_connection(fd);
    switch (connection.phase) {
      case Connection::Phase::reading: return read_request(fd, connection);
      case Connection::Phase::writing: return write_reply(fd, connection);
      case Connection::Phase::draining: return drain(fd, connection);
    }
  }

  // Reads until the name is known, the client stops, or the cap is reached.
  void read_request(int fd, Connection& connection) {
    std::array<char, 4096> buffer{};
    for (;;) {
      // The inner min keeps the subtraction from wrapping below zero. With a cap of 8192 and 6000
      // bytes received, room is 2192 and the next recv takes no more; a head that fills the cap
      // without an answer is closed.
      const std::size_t room = options.max_head_bytes - std::min(options.max_head_bytes, connection.received.size());
      if (room == 0) return close_connection(fd);
      const ssize_t got = ::recv(fd, buffer.data(), std::min(room, buffer.size()), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (got <= 0) return close_connection(fd);
      connection.received.append(buffer.data(), static_cast<std::size_t>(got));
      // The parser gets everything received so far each time, since a name may be split across
      // reads.
      const NameResult result = connection.protocol == Protocol::http ? find_http_host(connection.received)
                                                                      : find_tls_server_name(connection.received);
      if (result.status != NameStatus::need_more) return answer(fd, connection, result);
    }
  }

  // A missing or throwing callback means not blocked: nothing is counted, and an HTTP client gets
  // the 404 reply.
  bool blocked_for(uid_t uid, std::string_view name) const {
    if (!callbacks.is_blocked) return false;
    try {
      return callbacks.is_blocked(uid, name);
    } catch (...) {
      return false;
    }
  }

  void count_attempt(uid_t uid, std::string_view name) const {
    if (!callbacks.on_attempt) return;
    try {
      callbacks.on_attempt(uid, name);
    } catch (...) {
    }
  }

  void answer(int fd, Connection& connection, const NameResult& result) {
    const bool found = result.status == NameStatus::found;
    // A connection whose uid is unknown is never treated as blocked, because the callback decides
    // per user.
    const bool blocked = found && connection.uid && blocked_for(*connection.uid, result.name);
    // starts_new() records the attempt as it tests it, so it must come after the blocked test;
    // otherwise names that are not blocked would fill the window.
    if (blocked && recent_attempts.starts_new(*connection.uid, result.name, Clock::now(), options.same_attempt_window))
      count_attempt(*connection.uid, result.name);
    if (connection.protocol == Protocol::tls) return close_connection(fd);

    if (blocked) {
      connection.reply = blocked_page_response(result.name);
    } else if (found) {
      connection.reply = plain_response("404 Not Found", "Not found\n");
    } else {
      connection.reply = plain_response("400 Bad Request", "Bad request\n");
    }
    connection.received.clear();
    connection.phase = Connection::Phase::writing;
    set_interest(fd, EPOLLOUT);
    // Sends at once instead of waiting for EPOLLOUT. This may close the connection, so nothing may
    // use it afterwards.
    write_reply(fd, connection);
  }

  void write_reply(int fd, Connection& connection) {
    while (connection.sent < connection.reply.size()) {
      // MSG_NOSIGNAL turns a write to a departed client into an EPIPE error; the SIGPIPE it
      // replaces would end the process by default. After a partial send, sent marks where the next
      // EPOLLOUT goes on.
      const ssize_t sent = ::send(fd, connection.reply.data() + connection.sent,
                                  connection.reply.size() - connection.sent, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (sent <= 0) return close_connection(fd);
      connection.sent += static_cast<std::size_t>(sent);
    }
    // Half-close and wait for the client to close: closing with its unread
    // bytes still queued would reset the connection and could lose the page.
    ::shutdown(fd, SHUT_WR);
    connection.phase = Connection::Phase::draining;
    set_interest(fd, EPOLLIN | EPOLLRDHUP);
    // The client's remaining bytes or its close may already be queued, so they are read now.
    drain(fd, connection);
  }

  void drain(int fd, Connection& connection) {
    std::array<char, 4096> buffer{};
    for (;;) {
      const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (got <= 0) return close_connection(fd);
      connection.drained += static_cast<std::size_t>(got);
      // The count covers the whole draining phase, not one call, so a client cannot stretch it by
      // sending small pieces; the overall deadline applies as well.
      if (connection.drained > max_drain_bytes) return close_connection(fd);
    }
  }
};

AttemptListener::AttemptListener(ListenerOptions options, ListenerCallbacks callbacks)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(callbacks))) {}

// Defaulted here, where Impl is complete, because destroying the pointer needs its full type.
AttemptListener::~AttemptListener() = default;

void AttemptListener::serve(int http_fd, int tls_fd) { impl_->serve(http_fd, tls_fd); }

// An empty Change has serve false, so the loop only closes what is open; the call returns after
// that.
void AttemptListener::stop_serving() { impl_->submit({}); }

}  // namespace sorvane::helper::attempts
