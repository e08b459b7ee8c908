// The program ListenerProcess starts in the tests, in place of
// `sorvane-helper listen`:
//   listener_child_program listen      the real child (every connection counts)
//   listener_child_program garbage     reports that must be dropped, then the real child
//   listener_child_program flood N     N log lines, then the real child
//   listener_child_program deaf        takes no command, ends on SIGTERM
//   listener_child_program stubborn    takes no command, ignores SIGTERM
//   anything else                      exits at once with status 2

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "helper/attempts/listener_child.hpp"
#include "helper/attempts/listener_protocol.hpp"

namespace {

using sorvane::helper::attempts::control::child_fd;

void report(const std::string& text) { ::send(child_fd, text.data(), text.size(), MSG_NOSIGNAL); }

// A good report with a descriptor attached, which the daemon must not take in.
void report_with_descriptor(const std::string& text) {
  iovec vector{const_cast<char*>(text.data()), text.size()};
  alignas(cmsghdr) char ancillary[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = ancillary;
  message.msg_controllen = sizeof ancillary;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  const int descriptor = STDIN_FILENO;
  std::memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
  ::sendmsg(child_fd, &message, MSG_NOSIGNAL);
}

void send_garbage() {
  const std::vector<std::string> bad = {
      "log " + std::string(2000, 'a'),
      "attempt 0 Bad_Name.example",
      "attempt x blocked.example",
      "attempt 4294967295 blocked.example",
      "attempt 0 allowed.example",
      "attempt 0",
      "log \x01\x02 bell",
      "hello",
  };
  for (const std::string& text : bad) report(text);
  report_with_descriptor("attempt 0 blocked.example");
  report("log garbage sent");
}

int run_child() {
  sorvane::helper::attempts::ListenerOptions options;
  options.same_attempt_window = std::chrono::milliseconds(0);
  return sorvane::helper::attempts::run_listener_child(child_fd, options);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "listen") return run_child();
  if (mode == "garbage") {
    send_garbage();
    return run_child();
  }
  if (mode == "flood" && argc > 2) {
    const int lines = std::atoi(argv[2]);
    for (int i = 0; i < lines; ++i) report("log flood line " + std::to_string(i));
    return run_child();
  }
  if (mode == "deaf" || mode == "stubborn") {
    if (mode == "stubborn") std::signal(SIGTERM, SIG_IGN);
    for (;;) ::pause();
  }
  return 2;
}
