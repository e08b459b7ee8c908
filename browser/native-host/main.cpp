// sorvane-browser-host: started by the browser for the Sorvane extension.
// Relays native messages (stdin/stdout, length-prefixed JSON) to and from the
// running Sorvane's per-user socket (newline-delimited JSON). While Sorvane is
// not running it retries quietly; it ends when the browser closes stdin.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "browser_link.hpp"
#include "line_buffer.hpp"
#include "native_frames.hpp"

namespace {

using namespace sorvane::browser;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kRetryInterval = std::chrono::seconds(2);

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A JSON object written on one line; nothing for any other text.
std::optional<std::string> compact_object(const std::string& text) {
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  return message.dump();
}

int connect_to_sorvane(const std::filesystem::path& path) {
  sockaddr_un address{};
  if (path.native().size() >= sizeof address.sun_path) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class Relay {
 public:
  Relay(std::filesystem::path socket_path, std::string origin)
      : socket_path_(std::move(socket_path)), origin_(std::move(origin)) {}

  int run() {
    std::array<char, 65536> chunk{};
    for (;;) {
      connect_when_due();
      std::vector<pollfd> polled{{STDIN_FILENO, POLLIN, 0}};
      if (socket_ >= 0) polled.push_back({socket_, POLLIN, 0});
      if (::poll(polled.data(), polled.size(), poll_timeout()) < 0) {
        if (errno == EINTR) continue;
        return fail(std::string("poll failed: ") + std::strerror(errno));
      }
      if (polled[0].revents != 0) {
        ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;  // the browser closed the port
        if (auto failure = from_browser({chunk.data(), static_cast<std::size_t>(n)})) {
          return fail(*failure);
        }
      }
      if (socket_ >= 0 && polled.size() > 1 && polled[1].revents != 0) {
        ssize_t n = ::recv(socket_, chunk.data(), chunk.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !from_sorvane({chunk.data(), static_cast<std::size_t>(n)})) disconnect();
        if (browser_gone_) return 0;
      }
    }
  }

 private:
  static int fail(const std::string& reason) {
    std::cerr << "sorvane-browser-host: " << reason << ", ending\n";
    return 1;
  }

  void connect_when_due() {
    if (socket_ >= 0 || Clock::now() < next_attempt_) return;
    socket_ = connect_to_sorvane(socket_path_);
    next_attempt_ = Clock::now() + kRetryInterval;
    if (socket_ < 0) return;
    sorvane_lines_ = LineBuffer(kMaxMessageBytes);
    if (!write_all(socket_, json{{"type", "hello"}, {"origin", origin_}}.dump() + "\n")) disconnect();
  }

  int poll_timeout() const {
    if (socket_ >= 0) return -1;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_attempt_ - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0) + 1);
  }

  void disconnect() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    next_attempt_ = Clock::now() + kRetryInterval;
  }

  // Gives a failure text when the browser sent something that is not a
  // well-formed message; the host then ends.
  std::optional<std::string> from_browser(std::string_view bytes) {
    std::vector<std::string> frames;
    if (auto failure = browser_frames_.feed(bytes, frames)) return failure;
    for (const auto& frame : frames) {
      auto line = compact_object(frame);
      if (!line) return "a message from the browser is not a JSON object";
      if (socket_ >= 0 && !write_all(socket_, *line + "\n")) disconnect();
    }
    return std::nullopt;
  }

  // False when Sorvane broke the protocol; the connection is then dropped.
  bool from_sorvane(std::string_view bytes) {
    std::vector<std::string> lines;
    bool usable = sorvane_lines_.feed(bytes, lines);
    for (const auto& text : lines) {
      auto body = compact_object(text);
      if (!body || body->size() > kMaxMessageBytes) return false;
      if (!write_all(STDOUT_FILENO, encode_frame(*body))) {
        browser_gone_ = true;
        return false;
      }
    }
    return usable;
  }

  std::filesystem::path socket_path_;
  std::string origin_;
  int socket_ = -1;
  Clock::time_point next_attempt_ = Clock::now();
  FrameReader browser_frames_{kMaxMessageBytes};
  LineBuffer sorvane_lines_{kMaxMessageBytes};
  bool browser_gone_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Chromium passes the caller's origin first; Firefox passes the manifest's
  // path and then the extension's id.
  std::string origin = argc > 2 ? argv[2] : argc > 1 ? argv[1] : "";
  return Relay(default_socket_path(), origin).run();
}
