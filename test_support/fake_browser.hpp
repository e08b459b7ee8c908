/*
 * Lets a test play the browser's side: the constructor connects, report and send write lines, and
 * receive gathers bytes in a buffer until it holds a whole line. closed_by_peer reads the socket
 * past that buffer, so expected lines should be received first.
 */
#pragma once
// A browser as the program sees it: one connection to the link's socket that
// sends and reads newline-delimited JSON.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace sorvane::test_support {

// Returns -1 on failure. At most 107 bytes of the path are copied on Linux, which leaves the last
// byte zero.
inline int connect_unix(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class FakeBrowser {
 public:
  explicit FakeBrowser(const std::filesystem::path& socket) : fd_(connect_unix(socket)) {}
  ~FakeBrowser() { disconnect(); }
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  bool connected() const { return fd_ >= 0; }
  void disconnect() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second call, or the destructor after a call, do nothing.
    fd_ = -1;
  }

  bool send_text(const std::string& text) {
    // MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that ends the
    // test. A partial write also counts as failure.
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  bool send(const nlohmann::json& message) { return send_text(message.dump() + "\n"); }
  bool report(const std::optional<std::string>& domain, bool focused) {
    // The key is sent even without a domain, as "domain":null.
    nlohmann::json message{{"type", "report"}, {"domain", nullptr}, {"focused", focused}};
    if (domain) message["domain"] = *domain;
    return send(message);
  }

  // The next line as JSON, or nothing when none comes within the wait.
  std::optional<nlohmann::json> receive(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    for (;;) {
      // Buffered lines go out before the socket is read. If one chunk brings two lines, the second
      // waits here for the next call.
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return nlohmann::json::parse(line);
      }
      pollfd polled{fd_, POLLIN, 0};
      // The wait starts anew for each chunk, so a line arriving in pieces can take longer in
      // total.
      if (::poll(&polled, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // True when the program closed the connection.
  bool closed_by_peer(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    pollfd polled{fd_, POLLIN, 0};
    if (::poll(&polled, 1, static_cast<int>(wait.count())) <= 0) return false;
    char byte;
    // Zero bytes means an orderly close; waiting data or an error gives false.
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  int fd_;
  std::string buffer_;
};

}  // namespace sorvane::test_support
