#pragma once
// The helper's event loop: the Unix socket and its clients, the watch on the
// hosts file, the attempt listener's reports, the stop signals. One thread;
// every socket is non-blocking, so a slow or silent client never holds up
// another. Only allowed users get a connection slot (a refused peer is
// answered and closed at once, unread), and one user holds at most
// max_clients_per_uid of the max_clients slots. Refusals and other notices
// about clients are logged as counts, not one line each.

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
  std::size_t max_clients_per_uid = 16;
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvane::helper
