// sorvane-browser-host: started by the browser for the Sorvane extension.
// Relays native messages (stdin/stdout, length-prefixed JSON) to and from the
// running Sorvane's per-user socket (newline-delimited JSON). While Sorvane is
// not running it retries quietly; it ends when the browser closes stdin.
//
// Nothing here blocks but poll(), and poll() always watches stdin: a hung
// Sorvane (a full listen queue, a connection it does not read) can neither
// hold the host nor keep it alive once the browser lets go.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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
using namespace std::chrono_literals;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kRetryInterval = 2s;
// A connect that has not completed by then counts as Sorvane not running.
constexpr auto kConnectTimeout = 1s;
// A non-blocking connect on a Unix socket completes at once or fails, with
// EAGAIN when the listen queue is full; until the time-out it is tried again
// this often, as a blocking connect would wait for room.
constexpr auto kFullQueueRetry = 100ms;
// Sorvane taking none of the bytes waiting for it this long counts as hung:
// the connection is dropped and made again later.
constexpr auto kStalledWriteTimeout = 2s;
// The most bytes held for either side. Past it the connection to Sorvane is
// dropped (it does not keep up with the browser), or reading from Sorvane
// pauses until the browser has taken its messages.
constexpr std::size_t kMaxQueuedBytes = 4 * kMaxMessageBytes;

// Bytes waiting until a non-blocking descriptor takes them.
class Outbox {
 public:
  void add(std::string_view bytes) {
    if (bytes_.empty()) last_progress_ = Clock::now();
    bytes_.append(bytes);
  }
  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }
  void clear() { bytes_.clear(); }
  // When the descriptor last took bytes, or when bytes began waiting.
  Clock::time_point last_progress() const { return last_progress_; }

  // Writes what the descriptor takes now; false when writing failed.
  bool flush(int fd) {
    std::size_t written = 0;
    bool usable = true;
    while (written < bytes_.size()) {
      ssize_t n = write_some(fd, std::string_view(bytes_).substr(written));
      if (n > 0) {
        written += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        usable = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        break;
      }
    }
    if (written > 0) last_progress_ = Clock::now();
    bytes_.erase(0, written);
    return usable;
  }

 private:
  static ssize_t write_some(int fd, std::string_view bytes) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data(), bytes.size());
    return n;
  }

  std::string bytes_;
  Clock::time_point last_progress_;
};

// A JSON object written on one line; nothing for any other text.
std::optional<std::string> compact_object(const std::string& text) {
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  return message.dump();
}

class Relay {
 public:
  Relay(std::filesystem::path socket_path, std::string origin)
      : socket_path_(std::move(socket_path)), origin_(std::move(origin)) {}

  int run() {
    std::array<char, 65536> chunk{};
    for (;;) {
      advance_connection();
      const int socket = socket_;
      std::array<pollfd, 3> polled{{
          {STDIN_FILENO, POLLIN, 0},
          {to_browser_.empty() ? -1 : STDOUT_FILENO, POLLOUT, 0},
          {socket, socket_events(), 0},
      }};
      if (::poll(polled.data(), polled.size(), poll_timeout()) < 0) {
        if (errno == EINTR) continue;
        return fail(std::string("poll failed: ") + std::strerror(errno));
      }
      if (polled[0].revents != 0) {
        ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return 0;  // the browser closed the port
        if (auto failure = from_browser({chunk.data(), static_cast<std::size_t>(n)})) {
          return fail(*failure);
        }
      }
      if (polled[1].revents != 0 && !to_browser_.flush(STDOUT_FILENO)) return 0;  // the browser is gone
      // The connection may have been dropped since the poll.
      if (polled[2].revents != 0 && socket_ == socket) on_socket(polled[2].revents, chunk);
    }
  }

 private:
  enum class Link { absent, waiting_for_room, connected };

  static int fail(const std::string& reason) {
    std::cerr << "sorvane-browser-host: " << reason << ", ending\n";
    return 1;
  }

  // Starts, retries or gives up connecting as its times come, and drops a
  // connection Sorvane has stopped reading.
  void advance_connection() {
    const auto now = Clock::now();
    switch (link_) {
      case Link::absent:
        if (now < next_attempt_) return;
        attempt_ends_ = now + kConnectTimeout;
        next_attempt_ = now + kRetryInterval;
        try_connect();
        return;
      case Link::waiting_for_room:
        if (now >= attempt_ends_) {
          link_ = Link::absent;
        } else if (now >= next_try_) {
          try_connect();
        }
        return;
      case Link::connected:
        if (!to_sorvane_.empty() && now - to_sorvane_.last_progress() >= kStalledWriteTimeout) disconnect();
        return;
    }
  }

  void try_connect() {
    sockaddr_un address{};
    link_ = Link::absent;
    if (socket_path_.native().size() >= sizeof address.sun_path) return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.native().size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      socket_ = fd;
      on_connected();
      return;
    }
    const int error = errno;
    ::close(fd);
    if (error == EAGAIN) {  // Sorvane's listen queue is full
      link_ = Link::waiting_for_room;
      next_try_ = Clock::now() + kFullQueueRetry;
    }
  }

  void on_connected() {
    link_ = Link::connected;
    sorvane_lines_ = LineBuffer(kMaxMessageBytes);
    to_sorvane_.clear();
    to_sorvane_.add(json{{"type", "hello"}, {"origin", origin_}}.dump() + "\n");
  }

  short socket_events() const {
    if (link_ != Link::connected) return 0;
    short events = to_sorvane_.empty() ? 0 : POLLOUT;
    if (to_browser_.size() < kMaxQueuedBytes) events |= POLLIN;
    return events;
  }

  int poll_timeout() const {
    std::optional<Clock::time_point> due;
    switch (link_) {
      case Link::absent: due = next_attempt_; break;
      case Link::waiting_for_room: due = std::min(next_try_, attempt_ends_); break;
      case Link::connected:
        if (!to_sorvane_.empty()) due = to_sorvane_.last_progress() + kStalledWriteTimeout;
        break;
    }
    if (!due) return -1;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0) + 1);
  }

  void on_socket(short revents, std::array<char, 65536>& chunk) {
    if ((revents & POLLOUT) != 0 && !to_sorvane_.flush(socket_)) {
      disconnect();
      return;
    }
    if ((revents & POLLIN) != 0) {
      ssize_t n = ::recv(socket_, chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
      if (n <= 0 || !from_sorvane({chunk.data(), static_cast<std::size_t>(n)})) disconnect();
    } else if ((revents & (POLLHUP | POLLERR)) != 0) {
      disconnect();  // Sorvane hung up while reading from it is paused
    }
  }

  void disconnect() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    link_ = Link::absent;
    to_sorvane_.clear();
    next_attempt_ = Clock::now() + kRetryInterval;
  }

  // Gives a failure text when the browser sent something that is not a
  // well-formed message; the host then ends. Messages find Sorvane only while
  // connected.
  std::optional<std::string> from_browser(std::string_view bytes) {
    std::vector<std::string> frames;
    if (auto failure = browser_frames_.feed(bytes, frames)) return failure;
    for (const auto& frame : frames) {
      auto line = compact_object(frame);
      if (!line) return "a message from the browser is not a JSON object";
      if (link_ != Link::connected) continue;
      to_sorvane_.add(*line + "\n");
      if (to_sorvane_.size() > kMaxQueuedBytes) disconnect();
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
      to_browser_.add(encode_frame(*body));
    }
    return usable;
  }

  std::filesystem::path socket_path_;
  std::string origin_;
  Link link_ = Link::absent;
  int socket_ = -1;
  Clock::time_point next_attempt_ = Clock::now();
  Clock::time_point attempt_ends_;
  Clock::time_point next_try_;
  FrameReader browser_frames_{kMaxMessageBytes};
  LineBuffer sorvane_lines_{kMaxMessageBytes};
  Outbox to_sorvane_;
  Outbox to_browser_;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Chromium passes the caller's origin first; Firefox passes the manifest's
  // path and then the extension's id.
  std::string origin = argc > 2 ? argv[2] : argc > 1 ? argv[1] : "";
  // Writes to the browser must not block either; the flags are put back for
  // whoever shares the descriptor (a terminal, when run by hand).
  const int stdout_flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  if (stdout_flags >= 0) ::fcntl(STDOUT_FILENO, F_SETFL, stdout_flags | O_NONBLOCK);
  int status = Relay(default_socket_path(), origin).run();
  if (stdout_flags >= 0) ::fcntl(STDOUT_FILENO, F_SETFL, stdout_flags);
  return status;
}
