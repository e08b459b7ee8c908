#pragma once
// A stand-in for sorvane-helper's socket: listens on a path, reads one request
// line per connection, remembers it and answers as the test says.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sorvane::testing {

class FakeHelperServer {
 public:
  /// The answer line for a request line (both without '\n'); nothing: stay silent
  /// until the client gives up.
  using Responder = std::function<std::optional<std::string>(const std::string& request)>;

  FakeHelperServer(std::filesystem::path path, Responder responder)
      : path_(std::move(path)), responder_(std::move(responder)) {}
  ~FakeHelperServer() { stop(); }
  FakeHelperServer(const FakeHelperServer&) = delete;
  FakeHelperServer& operator=(const FakeHelperServer&) = delete;

  /// An answer of protocol v1 with this result.
  static std::optional<std::string> ok(const std::string& result_json) {
    return R"({"v":1,"ok":true,"result":)" + result_json + "}";
  }

  void start() {
    if (listener_ >= 0) return;
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0)
      throw std::runtime_error("cannot listen on " + path_.string());
    thread_ = std::thread([this] { serve(); });
  }

  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }

  bool started() const { return listener_ >= 0; }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  bool readable(int fd) const {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 20) > 0;
  }

  void serve() {
    while (!stopping_) {
      if (!readable(listener_)) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      handle(client);
      ::close(client);
    }
  }

  void handle(int client) {
    std::string line;
    char c = 0;
    while (!stopping_) {
      if (!readable(client)) continue;
      if (::read(client, &c, 1) != 1) return;
      if (c == '\n') break;
      line.push_back(c);
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(line);
    }
    if (const auto answer = responder_(line)) {
      const std::string out = *answer + "\n";
      (void)!::send(client, out.data(), out.size(), MSG_NOSIGNAL);
      return;
    }
    // Silent: keep the connection until the client closes it.
    while (!stopping_)
      if (readable(client) && ::read(client, &c, 1) <= 0) return;
  }

  std::filesystem::path path_;
  Responder responder_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace sorvane::testing
