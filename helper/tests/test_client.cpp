// Test client of sorvane-helper: connects to SOCKET, sends each REQUEST as
// one line and prints each answer line. Exit status 0 when every answer came.
//   sorvane_helper_test_client SOCKET REQUEST...

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

// Requests go out one at a time, each only after the previous answer was printed. A wrong call
// exits with 2, a failed connection, send or read with 1.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SOCKET REQUEST...\n", argv[0]);
    return 2;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address and the size less one keep a terminating zero after the path.
  std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    return 1;
  }
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // Outlives the loop below, since one recv may bring bytes beyond the current answer line; they
  // count towards the next one.
  std::string pending;
  for (int i = 2; i < argc; ++i) {
    const std::string line = std::string(argv[i]) + "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return 1;
    for (;;) {
      const auto newline = pending.find('\n');
      if (newline != std::string::npos) {
        std::printf("%s\n", pending.substr(0, newline).c_str());
        pending.erase(0, newline + 1);
        break;
      }
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // Covers an error, a closed connection and 5 s without data.
      if (n <= 0) return 1;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return 0;
}
