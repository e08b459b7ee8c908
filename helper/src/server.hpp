#pragma once
// The helper's event loop: the Unix socket and its clients, the watch on the
// hosts file, the stop signals. One thread; every socket is non-blocking, so
// a slow or silent client never holds up another.

#include <chrono>
#include <memory>
#include <string>

namespace sorvane::helper {

class Log;
class Service;

struct ServerOptions {
  std::string socket_path;
  std::string allowed_users_path;
  std::string hosts_path;
  std::chrono::milliseconds client_timeout{10'000};
  std::size_t max_clients = 64;
};

class Server {
 public:
  Server(ServerOptions options, Service& service, Log& log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the socket; false (logged) when it cannot.
  bool open();
  // Serves until SIGTERM or SIGINT; SIGHUP reopens the log. The caller blocks
  // these signals in every thread before starting any.
  void run();
  // Wakes the loop from another thread (an attempt was recorded).
  void wake();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvane::helper
