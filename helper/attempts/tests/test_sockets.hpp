#pragma once
// Real sockets for the listener's tests: listening sockets on loopback
// addresses with ports the kernel picks, clients with a receive time-out, and
// clients whose sockets belong to another uid.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace sorvane::helper::attempts::testing {

using namespace std::chrono_literals;

// Generous bounds for things that take milliseconds, so a loaded machine does
// not fail the tests; nothing here measures speed.
constexpr auto patience = 10s;

constexpr uid_t nobody_uid = 65534;

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// A numeric IPv4 or IPv6 address ("::ffff:127.0.0.1" is IPv6) and a port.
inline SocketAddress socket_address(const std::string& address, std::uint16_t port) {
  SocketAddress result;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    result.length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    result.length = sizeof *v6;
  }
  return result;
}

// A bound, listening socket (non-blocking, as the daemon hands them over);
// `release()` gives the descriptor away.
class ListeningSocket {
 public:
  explicit ListeningSocket(const std::string& address = "127.0.0.1", std::uint16_t port = 0) {
    SocketAddress target = socket_address(address, port);
    fd_ = ::socket(target.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&target.storage), target.length) != 0 || ::listen(fd_, 128) != 0) {
      close();
      return;
    }
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&target.storage), &target.length);
    port_ = ntohs(target.storage.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&target.storage)->sin_port
                                                      : reinterpret_cast<sockaddr_in6*>(&target.storage)->sin6_port);
  }
  ~ListeningSocket() { close(); }
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }
  int release() { return std::exchange(fd_, -1); }

  // The next connection, waiting for it (blocking accept).
  int accept_one() const {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(patience).count())) != 1) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A connected client socket with a receive time-out, closed on destruction.
class Client {
 public:
  Client(const std::string& address, std::uint16_t port) {
    SocketAddress target = socket_address(address, port);
    fd_ = ::socket(target.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{static_cast<time_t>(patience.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&target.storage), target.length) == 0;
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int fd() const { return fd_; }
  bool connected() const { return connected_; }

  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Everything until the server closes; `closed` tells whether it did (an
  // orderly end or a reset) before the receive time-out.
  struct Received {
    std::string bytes;
    bool closed = false;
  };
  Received read_to_end() {
    Received result;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got > 0) {
        result.bytes.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      result.closed = got == 0 || errno == ECONNRESET;
      return result;
    }
  }

  // True when the server has sent or closed something by now.
  bool has_news() const {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
  }

  // Closes with a reset instead of the orderly end.
  void abort() {
    const linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Runs `work` on a thread of its own whose uid and gid are `uid` (and no
// supplementary groups): sockets it creates belong to that uid for the
// kernel. Raw system calls, as the C library's wrappers would change the ids
// of every thread. False when the ids could not be changed (not root).
template <typename Work>
bool as_user(uid_t uid, Work&& work) {
  bool switched = false;
  std::thread worker([&] {
    switched = ::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, uid, uid, uid) == 0 &&
               ::syscall(SYS_setresuid, uid, uid, uid) == 0;
    if (switched) work();
  });
  worker.join();
  return switched;
}

}  // namespace sorvane::helper::attempts::testing
