#pragma once
// The daemon's handle on the attempt listener, which runs in a child process
// without privileges: the parsers read what any local program or web page
// sends, so they never run as root.
//
// The child: forked, then before exec it leaves every group, takes the uid and
// gid of `nobody` / `nogroup` (65534 when either is missing or would be 0),
// drops every capability, sets no_new_privs and a parent-death signal
// (SIGTERM), keeps only descriptors 0, 1, 2 and its end of the socket pair (on
// control::child_fd), and executes `program` (sorvane-helper passes
// /proc/self/exe with the argument "listen", which calls run_listener_child).
// The program is opened once, at construction, by the daemon, so a restart
// runs the same file even when a package upgrade has replaced it since.
//
// The daemon keeps its own copies of the sockets it serves and the names it
// blocks: a child that ends (crash, kill, or one that stops taking messages
// for stall_timeout) is started again with them, at most once per
// restart_interval. Everything the child reports is checked (see
// listener_protocol.hpp) before it is handed on: attempts only for a name on
// that uid's list (so one reported just before the map changed may be
// dropped), log lines printable and rate-limited (what goes over the limit is
// counted and the count logged). The names always reach the child before the
// sockets do, so a restarted child never answers a connection without them.
//
// Use from the daemon's poll loop, all on one thread (the thread that
// constructs it: the parent-death signal follows that thread). No call is
// thread-safe.
//   - Poll fd() (when >= 0; it changes when the child is restarted, so ask
//     each turn) for poll_events() (POLLIN, and POLLOUT while commands wait).
//   - Add next_deadline() (when set) to the poll time-out.
//   - Call process() when the descriptor is ready or the deadline has passed;
//     it returns the attempts received. Calling it more often does no harm.
//   - The child is reaped with waitpid on its own pid only; the daemon must not
//     ignore SIGCHLD or reap other children with waitpid(-1, ...).

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/attempts/listener_protocol.hpp"

namespace sorvane::helper::attempts {

struct ListenerAttempt {
  uid_t uid;
  std::string name;  // as the client sent it: a blocked name or the www. twin of one

  friend bool operator==(const ListenerAttempt&, const ListenerAttempt&) = default;
};

struct ListenerProcessOptions {
  std::string program;                 // opened at construction
  std::vector<std::string> arguments;  // after argv[0] (the program's path)
  // Lines for the daemon's log (without a prefix), called from within the
  // calls below.
  std::function<void(std::string_view line)> log;
  std::chrono::milliseconds restart_interval{1000};  // between two starts of a child
  std::chrono::milliseconds stop_timeout{2000};      // from SIGTERM to SIGKILL when stopping
  std::chrono::milliseconds stall_timeout{10000};    // a child taking no command for this long is replaced
  // Lines from (or about) the child logged per window, and as many about its
  // starts and ends; the rest are counted, and the count logged when the
  // window ends.
  std::size_t log_lines_per_window = 20;
  std::chrono::milliseconds log_window{60000};
};

class ListenerProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens the program and starts the child. Throws std::system_error when the
  // program cannot be opened; a child that cannot be started is logged and
  // tried again later.
  explicit ListenerProcess(ListenerProcessOptions options);
  // Stops the child: closes its socket, SIGTERM, then SIGKILL after
  // stop_timeout; closes the served sockets.
  ~ListenerProcess();
  ListenerProcess(const ListenerProcess&) = delete;
  ListenerProcess& operator=(const ListenerProcess&) = delete;

  // Serves two bound, listening, non-blocking sockets (takes ownership;
  // replaces and closes any served before, unless the same descriptor is
  // given again).
  void serve(int http_fd, int tls_fd);
  // Closes the served sockets here and in the child.
  void stop_serving();
  // Replaces the whole map of blocked names (names that are not host names
  // are left out).
  void set_blocked_names(const BlockedNames& names);

  int fd() const { return control_fd_; }
  short poll_events() const;
  std::optional<Clock::time_point> next_deadline() const;
  std::vector<ListenerAttempt> process();

  bool running() const { return child_pid_ > 0; }
  pid_t child_pid() const { return child_pid_; }
  uid_t child_uid() const { return child_uid_; }
  gid_t child_gid() const { return child_gid_; }

 private:
  // Lines per window; past that, counted and summed up when the window ends.
  class LineBudget {
   public:
    LineBudget(std::size_t lines, Clock::duration window) : lines_(lines), window_(window) {}
    bool take(Clock::time_point now);
    std::optional<std::size_t> take_suppressed_if_due(Clock::time_point now);
    std::optional<Clock::time_point> deadline() const;

   private:
    std::size_t lines_;
    Clock::duration window_;
    Clock::time_point window_start_{};
    std::size_t used_ = 0;
    std::size_t suppressed_ = 0;
  };

  enum class SendResult { sent, later, broken };

  void log(std::string_view line) const;
  void log_within(LineBudget& budget, std::string_view line, Clock::time_point now);
  void log_suppressed_if_due(Clock::time_point now);
  void start_child(Clock::time_point now);
  [[noreturn]] void exec_child(int control, pid_t parent, char* const* argv) const;
  void end_child(std::string_view why, Clock::time_point now);
  void check_child_exited(Clock::time_point now);
  void reap(bool wait);
  void queue_everything(Clock::time_point now);
  void note_queueing(Clock::time_point now);
  bool has_output() const { return serving_state_pending_ || !names_commands_.empty(); }
  SendResult send_command(const std::string& text, bool with_sockets);
  void flush(Clock::time_point now);
  void read_reports(std::vector<ListenerAttempt>& attempts, Clock::time_point now);

  ListenerProcessOptions options_;
  int program_fd_ = -1;
  uid_t child_uid_ = 65534;
  gid_t child_gid_ = 65534;
  std::vector<std::string> argv_storage_;

  pid_t child_pid_ = -1;
  int control_fd_ = -1;
  std::vector<pid_t> unreaped_;  // killed, not yet reaped
  Clock::time_point last_start_{};
  std::optional<Clock::time_point> restart_at_;

  int http_fd_ = -1;
  int tls_fd_ = -1;
  BlockedNameSets names_;

  // Commands waiting for the child to take them.
  bool serving_state_pending_ = false;
  std::deque<std::string> names_commands_;
  Clock::time_point last_progress_{};

  LineBudget child_lines_;      // the child's log lines and what was wrong with its reports
  LineBudget lifecycle_lines_;  // the child started, ended
};

}  // namespace sorvane::helper::attempts
