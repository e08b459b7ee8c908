#include "platform/helper_socket_transport.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace sorvane {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

/// Rounded up, so that a wait never ends before the deadline.
int milliseconds_until(SteadyTime deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

/// Waits for `events` on the socket until the deadline; false on time-out or error.
bool wait_for(int fd, short events, SteadyTime deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, milliseconds_until(deadline));
    if (ready > 0) return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
    if (ready == 0 && std::chrono::steady_clock::now() >= deadline) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
}

/// A connected socket, or nothing. A helper whose backlog is full counts as
/// silent once the connect time-out has passed.
std::optional<int> connect_to(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.empty() || text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // A blocking connect on a Unix socket waits for room in the backlog at most
  // SO_SNDTIMEO (where zero would mean for ever).
  const auto wait = std::max(timeout, std::chrono::milliseconds(1));
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(wait);
  timeval limit{static_cast<time_t>(whole.count()),
                static_cast<suseconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(wait - whole).count())};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

bool send_all(int fd, std::string_view data, SteadyTime deadline) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

/// The first line the helper sends, without its '\n'; nothing when it closes,
/// stays silent past the deadline or sends more than the cap without a newline.
std::optional<std::string> read_line(int fd, SteadyTime deadline) {
  std::string received;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count > 0) {
      const std::string_view chunk(buffer, static_cast<std::size_t>(count));
      if (const auto end = chunk.find('\n'); end != std::string_view::npos) {
        received.append(chunk.substr(0, end));
        return received.size() <= HelperSocketTransport::kMaxAnswerBytes ? std::optional(received) : std::nullopt;
      }
      received.append(chunk);
      if (received.size() > HelperSocketTransport::kMaxAnswerBytes) return std::nullopt;
    } else if (count == 0) {
      return std::nullopt;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
}

}  // namespace

std::string helper_request_line(const Json& request) {
  Json line = Json::object();
  line["v"] = kHelperProtocolVersion;
  for (const auto& [key, value] : request.items())
    if (key != "v") line[key] = value;
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

Result<Json> decode_helper_answer(std::string_view line) {
  const Json answer = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object()) return AppError::helper_unreachable();
  const auto version = answer.find("v");
  const auto ok = answer.find("ok");
  if (version == answer.end() || *version != kHelperProtocolVersion || ok == answer.end() || !ok->is_boolean())
    return AppError::helper_unreachable();
  if (ok->get<bool>()) {
    const auto result = answer.find("result");
    if (result == answer.end()) return AppError::helper_unreachable();
    return *result;
  }
  const auto error = answer.find("error");
  if (error == answer.end() || !error->is_object()) return AppError::helper_unreachable();
  const auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return AppError::helper_unreachable();
  return AppError::blocker(message->get<std::string>());
}

Result<Json> HelperSocketTransport::exchange(const Json& request) {
  const auto fd = connect_to(options_.socket_path, options_.connect_timeout);
  if (!fd) return AppError::helper_unreachable();
  const Socket socket(*fd);
  const SteadyTime deadline = std::chrono::steady_clock::now() + options_.answer_timeout;
  // A helper that refuses this user answers and closes at once, without
  // reading: its answer still counts when the request could not all be sent.
  send_all(socket.fd(), helper_request_line(request), deadline);
  const auto line = read_line(socket.fd(), deadline);
  if (!line) return AppError::helper_unreachable();
  return decode_helper_answer(*line);
}

}  // namespace sorvane
