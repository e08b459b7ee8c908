#include "helper/attempts/attempt_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "helper/attempts/request_name.hpp"

namespace sorvane::attempts {

namespace {

using Clock = std::chrono::steady_clock;

enum class Protocol { http, tls };

// Bytes read and thrown away after an answer, while waiting for the client to
// close: enough for a small request body, not a stream.
constexpr std::size_t max_drain_bytes = 64 * 1024;
constexpr auto accept_pause = std::chrono::milliseconds(100);
constexpr int listen_backlog = 128;

std::string error_text(int error) { return std::strerror(error); }

std::string endpoint_text(const std::string& address, std::uint16_t port) {
  const bool ipv6 = address.find(':') != std::string::npos;
  return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_UNSPEC;
};

std::optional<SocketAddress> socket_address(const std::string& address, std::uint16_t port) {
  SocketAddress result;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    result.length = sizeof(sockaddr_in);
    result.family = AF_INET;
    return result;
  }
  if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    result.length = sizeof(sockaddr_in6);
    result.family = AF_INET6;
    return result;
  }
  return std::nullopt;
}

// A listening, non-blocking socket on address:port, or -1 with `error` set.
int open_listening_socket(const std::string& address, std::uint16_t port, std::string& error) {
  const auto target = socket_address(address, port);
  if (!target) {
    error = "not a numeric IP address";
    return -1;
  }
  const int fd = ::socket(target->family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = error_text(errno);
    return -1;
  }
  const int on = 1;
  // Restarts must not wait for the connections of the last run to leave
  // TIME_WAIT; a port another program listens on still fails.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // [::1] must not take the IPv4 side of the port as well.
  if (target->family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&target->storage), target->length) != 0 ||
      ::listen(fd, listen_backlog) != 0) {
    error = error_text(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t local_port(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
  if (storage.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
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

struct Endpoint {
  Protocol protocol;
  std::string address{};
  std::uint16_t port;  // the port asked for, then the one in use
  bool any_port;       // 0 was asked for
  int fd = -1;
  std::string error{};  // why it is not listening
};

struct Connection {
  enum class Phase { reading, writing, draining };

  Protocol protocol;
  Clock::time_point deadline;
  Phase phase = Phase::reading;
  std::string received{};
  std::string reply{};
  std::size_t sent = 0;
  std::size_t drained = 0;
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
  response.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  response.append("Cache-Control: no-store\r\nConnection: close\r\n\r\n");
  response.append(body);
  return response;
}

struct AttemptListener::Impl {
  ListenerOptions options;
  ListenerCallbacks callbacks;

  std::mutex lifecycle_mutex;  // start and stop
  std::thread thread;
  bool started = false;
  int epoll_fd = -1;
  int wake_fd = -1;

  // Loop thread only, once started.
  std::vector<Endpoint> endpoints;
  std::unordered_map<int, std::size_t> listening;  // fd -> endpoint index
  std::unordered_map<int, Connection> connections;
  std::optional<Clock::time_point> accept_resumes_at;
  std::unordered_map<std::string, Clock::time_point> last_counted;  // name -> when, within the window
  Clock::time_point next_bind_retry;

  // What status() and the port accessors read.
  mutable std::mutex published_mutex;
  ListenerStatus published_status;
  std::uint16_t published_http_port = 0;
  std::uint16_t published_https_port = 0;

  Impl(ListenerOptions options_in, ListenerCallbacks callbacks_in)
      : options(std::move(options_in)), callbacks(std::move(callbacks_in)) {
    for (const std::string& address : options.addresses) {
      endpoints.push_back({.protocol = Protocol::http,
                           .address = address,
                           .port = options.http_port,
                           .any_port = options.http_port == 0});
      endpoints.push_back({.protocol = Protocol::tls,
                           .address = address,
                           .port = options.https_port,
                           .any_port = options.https_port == 0});
    }
    published_status = {"not started", "not started"};
  }

  ~Impl() { close_everything(); }

  // ------------------------------------------------------------ binding

  void log(const std::string& message) const {
    if (!callbacks.log) return;
    try {
      callbacks.log(message);
    } catch (...) {
    }
  }

  bool bind_endpoint(Endpoint& endpoint) {
    endpoint.error.clear();
    endpoint.fd = open_listening_socket(endpoint.address, endpoint.port, endpoint.error);
    if (endpoint.fd < 0) return false;
    if (endpoint.port == 0) endpoint.port = local_port(endpoint.fd);
    return true;
  }

  void unbind(Endpoint& endpoint) {
    if (endpoint.fd < 0) return;
    ::close(endpoint.fd);
    endpoint.fd = -1;
  }

  // Binds every address of one protocol. When any port will do, the first
  // address picks it and the others follow; should another program hold that
  // port on a later address, all start over with a new pick.
  void bind_protocol(Protocol protocol) {
    constexpr int tries_for_a_shared_free_port = 8;
    for (int attempt = 0; attempt < tries_for_a_shared_free_port; ++attempt) {
      std::uint16_t chosen = 0;
      bool clash = false;
      for (Endpoint& endpoint : endpoints) {
        if (endpoint.protocol != protocol) continue;
        if (endpoint.any_port) endpoint.port = chosen;
        if (bind_endpoint(endpoint)) {
          if (chosen == 0) chosen = endpoint.port;
        } else if (endpoint.any_port && chosen != 0 && endpoint.error == error_text(EADDRINUSE)) {
          clash = true;
        }
      }
      if (!clash) return;
      for (Endpoint& endpoint : endpoints)
        if (endpoint.protocol == protocol) unbind(endpoint);
    }
  }

  void watch_listening(std::size_t index) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = endpoints[index].fd;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, endpoints[index].fd, &event) == 0) {
      listening[endpoints[index].fd] = index;
      return;
    }
    endpoints[index].error = error_text(errno);
    unbind(endpoints[index]);
  }

  std::string status_of(Protocol protocol) const {
    std::string failures;
    for (const Endpoint& endpoint : endpoints) {
      if (endpoint.protocol != protocol || endpoint.fd >= 0) continue;
      if (!failures.empty()) failures.append("; ");
      failures.append(endpoint_text(endpoint.address, endpoint.port)).append(": ").append(endpoint.error);
    }
    return failures.empty() ? "ok" : failures;
  }

  std::uint16_t port_of(Protocol protocol) const {
    for (const Endpoint& endpoint : endpoints)
      if (endpoint.protocol == protocol && endpoint.fd >= 0) return endpoint.port;
    return 0;
  }

  void publish() {
    std::lock_guard lock(published_mutex);
    published_status = {status_of(Protocol::http), status_of(Protocol::tls)};
    published_http_port = port_of(Protocol::http);
    published_https_port = port_of(Protocol::tls);
  }

  bool any_unbound() const {
    return std::any_of(endpoints.begin(), endpoints.end(), [](const Endpoint& e) { return e.fd < 0; });
  }

  void retry_binds_if_due(Clock::time_point now) {
    if (!any_unbound() || now < next_bind_retry) return;
    next_bind_retry = now + options.bind_retry_interval;
    bool changed = false;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      Endpoint& endpoint = endpoints[i];
      if (endpoint.fd >= 0 || endpoint.port == 0) continue;
      const std::string previous_error = endpoint.error;
      if (!bind_endpoint(endpoint)) {
        changed = changed || endpoint.error != previous_error;
        continue;
      }
      watch_listening(i);
      if (endpoint.fd >= 0) log("now listening on " + endpoint_text(endpoint.address, endpoint.port));
      changed = true;
    }
    if (changed) publish();
  }

  // ------------------------------------------------------------ lifecycle

  void start() {
    std::lock_guard lock(lifecycle_mutex);
    if (started) throw std::logic_error("the attempt listener was already started");
    started = true;
    epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
    wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = wake_fd;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &wake) != 0)
      throw std::system_error(errno, std::generic_category(), "epoll_ctl");

    bind_protocol(Protocol::http);
    bind_protocol(Protocol::tls);
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      if (endpoints[i].fd >= 0) {
        watch_listening(i);
      } else {
        log("cannot listen on " + endpoint_text(endpoints[i].address, endpoints[i].port) + ": " + endpoints[i].error);
      }
    }
    next_bind_retry = Clock::now() + options.bind_retry_interval;
    publish();
    thread = std::thread([this] { run(); });
  }

  void stop() {
    std::lock_guard lock(lifecycle_mutex);
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      while (::write(wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
      }
      thread.join();
    }
    close_everything();
    std::lock_guard published_lock(published_mutex);
    if (!started) return;
    published_status = {"stopped", "stopped"};
    published_http_port = published_https_port = 0;
  }

  void close_everything() {
    for (auto& [fd, connection] : connections) ::close(fd);
    connections.clear();
    listening.clear();
    for (Endpoint& endpoint : endpoints) unbind(endpoint);
    if (wake_fd >= 0) ::close(wake_fd);
    if (epoll_fd >= 0) ::close(epoll_fd);
    wake_fd = epoll_fd = -1;
  }

  // ------------------------------------------------------------ the loop

  void run() {
    std::array<epoll_event, 64> events{};
    for (;;) {
      const int ready = ::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), wait_milliseconds());
      if (ready < 0 && errno != EINTR) {
        log("stopped: epoll_wait failed: " + error_text(errno));
        return;
      }
      for (int i = 0; i < ready; ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        if (fd == wake_fd) return;
        if (listening.contains(fd)) {
          accept_connections(fd);
        } else {
          serve(fd, events[static_cast<std::size_t>(i)].events);
        }
      }
      const Clock::time_point now = Clock::now();
      close_expired(now);
      resume_accepting_if_due(now);
      retry_binds_if_due(now);
    }
  }

  int wait_milliseconds() const {
    std::optional<Clock::time_point> next;
    const auto consider = [&next](Clock::time_point when) { next = next ? std::min(*next, when) : when; };
    for (const auto& [fd, connection] : connections) consider(connection.deadline);
    if (accept_resumes_at) consider(*accept_resumes_at);
    if (any_unbound()) consider(next_bind_retry);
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
    for (const auto& [fd, index] : listening) set_interest(fd, 0);
  }

  void resume_accepting_if_due(Clock::time_point now) {
    if (!accept_resumes_at || now < *accept_resumes_at) return;
    accept_resumes_at.reset();
    for (const auto& [fd, index] : listening) set_interest(fd, EPOLLIN);
  }

  void accept_connections(int listening_fd) {
    const Protocol protocol = endpoints[listening.at(listening_fd)].protocol;
    for (;;) {
      const int fd = ::accept4(listening_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) pause_accepting();
        return;
      }
      if (connections.size() >= options.max_connections) {
        ::close(fd);
        continue;
      }
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP;
      event.data.fd = fd;
      if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
        ::close(fd);
        continue;
      }
      connections.emplace(fd, Connection{.protocol = protocol, .deadline = Clock::now() + options.connection_timeout});
    }
  }

  void close_connection(int fd) {
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    connections.erase(fd);
  }

  void close_expired(Clock::time_point now) {
    std::vector<int> expired;
    for (const auto& [fd, connection] : connections)
      if (connection.deadline <= now) expired.push_back(fd);
    for (const int fd : expired) close_connection(fd);
  }

  void serve(int fd, std::uint32_t events) {
    const auto found = connections.find(fd);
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
      const std::size_t room = options.max_head_bytes - std::min(options.max_head_bytes, connection.received.size());
      if (room == 0) return close_connection(fd);
      const ssize_t got = ::recv(fd, buffer.data(), std::min(room, buffer.size()), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (got <= 0) return close_connection(fd);
      connection.received.append(buffer.data(), static_cast<std::size_t>(got));
      const NameResult result = connection.protocol == Protocol::http ? find_http_host(connection.received)
                                                                      : find_tls_server_name(connection.received);
      if (result.status != NameStatus::need_more) return answer(fd, connection, result);
    }
  }

  bool blocked(std::string_view name) const {
    if (!callbacks.is_blocked) return false;
    try {
      return callbacks.is_blocked(name);
    } catch (...) {
      return false;
    }
  }

  // False for a connection that belongs to an attempt already counted.
  bool starts_an_attempt(const std::string& name) {
    const Clock::time_point now = Clock::now();
    std::erase_if(last_counted, [&](const auto& entry) { return now - entry.second >= options.same_attempt_window; });
    return last_counted.try_emplace(name, now).second;
  }

  void count_attempt(std::string_view name) const {
    if (!callbacks.on_attempt) return;
    try {
      callbacks.on_attempt(name);
    } catch (...) {
    }
  }

  void answer(int fd, Connection& connection, const NameResult& result) {
    const bool is_blocked = result.status == NameStatus::found && blocked(result.name);
    if (is_blocked && starts_an_attempt(result.name)) count_attempt(result.name);
    if (connection.protocol == Protocol::tls) return close_connection(fd);

    if (is_blocked) {
      connection.reply = blocked_page_response(result.name);
    } else if (result.status == NameStatus::found) {
      connection.reply = plain_response("404 Not Found", "Not found\n");
    } else {
      connection.reply = plain_response("400 Bad Request", "Bad request\n");
    }
    connection.received.clear();
    connection.phase = Connection::Phase::writing;
    set_interest(fd, EPOLLOUT);
    write_reply(fd, connection);
  }

  void write_reply(int fd, Connection& connection) {
    while (connection.sent < connection.reply.size()) {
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
      if (connection.drained > max_drain_bytes) return close_connection(fd);
    }
  }
};

AttemptListener::AttemptListener(ListenerOptions options, ListenerCallbacks callbacks)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(callbacks))) {}

AttemptListener::~AttemptListener() { stop(); }

void AttemptListener::start() { impl_->start(); }

void AttemptListener::stop() { impl_->stop(); }

ListenerStatus AttemptListener::status() const {
  std::lock_guard lock(impl_->published_mutex);
  return impl_->published_status;
}

std::uint16_t AttemptListener::http_port() const {
  std::lock_guard lock(impl_->published_mutex);
  return impl_->published_http_port;
}

std::uint16_t AttemptListener::https_port() const {
  std::lock_guard lock(impl_->published_mutex);
  return impl_->published_https_port;
}

}  // namespace sorvane::attempts
