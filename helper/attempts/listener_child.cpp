/*
 * Takes commands from the daemon on one socket while the listener's own thread answers connections
 * and reports back over the same socket. A command hands over two listening sockets, stops
 * serving, or adds to a new set of blocked names, which replaces the current one in a single swap
 * at "names-end". The two threads share the current names and the reporter, each behind its own
 * mutex. The loop ends when the socket does, and the process then exits with status 0.
 */
#include "helper/attempts/listener_child.hpp"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/attempts/listener_protocol.hpp"

namespace sorvane::helper::attempts {

namespace {

// Room for more than the two descriptors a serve command needs, so one sent with three or four
// arrives with its real count and is refused by ControlLoop::serve().
constexpr std::size_t max_descriptors_per_command = 4;

// Sends reports to the daemon from any thread. Never blocks: when the daemon
// has not taken the ones before, a report is dropped and counted, and the
// count goes out with the next report that fits.
class Reporter {
 public:
  explicit Reporter(int fd) : fd_(fd) {}

  void attempt(uid_t uid, std::string_view name) { send(control::attempt_report(uid, name)); }
  void log(std::string_view text) { send(control::log_report(text)); }

 private:
  // The note about earlier drops goes first, so the daemon sees where the gap was. With 3 dropped,
  // a note that does not fit drops this report too and makes it 4; a note that fits resets the
  // count to 0, and it becomes 1 again if the report itself then fails.
  void send(const std::string& report) {
    std::lock_guard lock(mutex_);
    if (dropped_ != 0) {
      const std::string note =
          control::log_report(std::to_string(dropped_) + " reports were dropped: the daemon did not take them in time");
      if (!send_now(note)) {
        ++dropped_;
        return;
      }
      dropped_ = 0;
    }
    if (!send_now(report)) ++dropped_;
  }

  bool send_now(const std::string& report) const {
    // Any failure counts as a dropped report, not only a full socket.
    return ::send(fd_, report.data(), report.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
  }

  int fd_;
  std::mutex mutex_;
  std::size_t dropped_ = 0;
};

// The map the listener's thread reads while the control loop replaces it.
class CurrentNames {
 public:
  bool blocks(uid_t uid, std::string_view name) const {
    std::shared_ptr<const BlockedNameSets> names;
    {
      // The lock covers only the pointer copy. The lookup runs on that copy, which keeps the old
      // set alive even if replace() swaps it out meanwhile.
      std::lock_guard lock(mutex_);
      names = names_;
    }
    return names->blocks(uid, name);
  }

  void replace(std::shared_ptr<const BlockedNameSets> names) {
    std::lock_guard lock(mutex_);
    names_ = std::move(names);
  }

 private:
  mutable std::mutex mutex_;
  // Starts as an empty set, not null, because blocks() dereferences it without a check before the
  // first "names-end".
  std::shared_ptr<const BlockedNameSets> names_ = std::make_shared<BlockedNameSets>();
};

struct Command {
  std::string text;
  // Owned by whoever holds the command: an entry set to -1 has been handed on, and
  // ControlLoop::run() closes the others.
  std::vector<int> descriptors;
  bool ended = false;  // the daemon closed its end
};

// Blocks until one packet arrives; a packet is one whole command. An end of stream and any error
// but EINTR both count as the daemon being gone.
Command receive_command(int fd) {
  Command command;
  std::vector<char> buffer(control::max_command_size + 1);
  alignas(cmsghdr) char ancillary[CMSG_SPACE(sizeof(int) * max_descriptors_per_command)];
  for (;;) {
    iovec vector{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = ancillary;
    message.msg_controllen = sizeof ancillary;
    const ssize_t got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      command.ended = true;
      return command;
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      // cmsg_len covers the header as well as the data. With a 16-byte header, two descriptors
      // give (24 - 16) / 4 = 2.
      const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int descriptor = -1;
        std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
        command.descriptors.push_back(descriptor);
      }
    }
    if ((message.msg_flags & MSG_TRUNC) != 0) {
      // This text matches no command, so handle() logs it instead of acting on a cut-off one. Its
      // descriptors are still returned, so they get closed.
      command.text = "(over-long)";
    } else {
      command.text.assign(buffer.data(), static_cast<std::size_t>(got));
    }
    return command;
  }
}

class ControlLoop {
 public:
  ControlLoop(int fd, const ListenerOptions& options)
      : fd_(fd),
        reporter_(fd),
        listener_(options, {[this](uid_t uid, std::string_view name) { return names_.blocks(uid, name); },
                            [this](uid_t uid, std::string_view name) { reporter_.attempt(uid, name); },
                            [this](std::string_view line) { reporter_.log(line); }}) {}

  void run() {
    for (;;) {
      Command command = receive_command(fd_);
      if (command.ended) return;
      handle(command);
      // Closes descriptors that came with a command that had no use for them, so they cannot pile
      // up in the process.
      for (const int descriptor : command.descriptors)
        if (descriptor >= 0) ::close(descriptor);
    }
  }

 private:
  void handle(Command& command) {
    const std::string_view text = command.text;
    if (text == "serve") return serve(command.descriptors);
    if (text == "stop") return listener_.stop_serving();
    if (text == "names-begin") {
      incoming_ = std::make_shared<BlockedNameSets>();
      return;
    }
    if (text.starts_with("names ")) return add_names(text.substr(6));
    if (text == "names-end") {
      // Without a "names-begin" before it there is nothing to swap in, and the current names stay.
      if (incoming_) names_.replace(std::move(incoming_));
      incoming_.reset();
      return;
    }
    reporter_.log("ignored a command of no known kind");
  }

  void serve(std::vector<int>& descriptors) {
    if (descriptors.size() != 2) {
      reporter_.log("ignored a serve command with " + std::to_string(descriptors.size()) + " descriptors");
      return;
    }
    // Both are given up before the call because the listener owns them even when it throws;
    // leaving the numbers in the vector would have run() close them a second time.
    const int http = std::exchange(descriptors[0], -1);
    const int tls = std::exchange(descriptors[1], -1);
    try {
      listener_.serve(http, tls);
    } catch (const std::invalid_argument& e) {
      reporter_.log(e.what());
    }
  }

  // "UID NAME NAME..."
  void add_names(std::string_view fields) {
    if (!incoming_) return;
    const std::size_t space = fields.find(' ');
    const auto uid = control::parse_uid(fields.substr(0, space));
    if (!uid || space == std::string_view::npos) return;
    std::string_view names = fields.substr(space + 1);
    // For "1000 a.example b.example" the uid is 1000; the first name ends at 9, so 10 characters
    // are removed and "b.example" is left, which has no space and ends the loop.
    while (!names.empty()) {
      const std::size_t end = names.find(' ');
      incoming_->add(*uid, names.substr(0, end));
      if (end == std::string_view::npos) break;
      names.remove_prefix(end + 1);
    }
  }

  int fd_;
  Reporter reporter_;
  CurrentNames names_;
  std::shared_ptr<BlockedNameSets> incoming_;
  AttemptListener listener_;  // last: stopped before what its callbacks use
};

bool is_seqpacket_socket(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET;
}

}  // namespace

int run_listener_child(int control_fd, const ListenerOptions& options) {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  std::signal(SIGPIPE, SIG_IGN);
  // The real uid is checked too, since a process whose real uid is 0 could make its effective uid
  // 0 again.
  if (::geteuid() == 0 || ::getuid() == 0) {
    std::fprintf(stderr, "the attempt listener does not run as root\n");
    return 2;
  }
  if (!is_seqpacket_socket(control_fd)) {
    std::fprintf(stderr, "the attempt listener is started by sorvane-helper, with its socket on descriptor %d\n",
                 control_fd);
    return 2;
  }
  ControlLoop loop(control_fd, options);
  loop.run();
  return 0;
}

}  // namespace sorvane::helper::attempts
