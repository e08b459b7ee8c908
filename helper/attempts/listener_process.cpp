/*
 * Runs the listener program as an unprivileged child, replaces it when it fails, and exchanges
 * packets with it over a socket pair. The served sockets and the blocked names are kept here, so a
 * new child is sent the whole state again. process() does the recurring work: it reaps, reads
 * reports, notices an exit, sends queued commands and restarts; poll_events() and next_deadline()
 * tell the caller what to wait for in between. A child that closes its socket, fails on it or
 * takes no command in time is killed and replaced, with starts spaced by an interval.
 */
#include "helper/attempts/listener_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

namespace sorvane::helper::attempts {

namespace {

using namespace std::chrono_literals;

constexpr uid_t fallback_unprivileged_id = 65534;
// A killed child has no control socket left to wake the caller, so next_deadline() asks for
// another try at reaping after this long.
constexpr auto reap_retry = 50ms;
constexpr auto stop_poll = 10ms;
// Reports read per process() call, so a chatty child does not hold up the
// daemon's other work (the descriptor stays readable for the next turn).
constexpr int max_reports_per_call = 256;

// A failed lookup or an entry with uid 0 gives the fallback, so the child is not started as root,
// which it would refuse.
uid_t unprivileged_uid() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16 * 1024);
  if (::getpwnam_r("nobody", &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_uid != 0)
    return found->pw_uid;
  return fallback_unprivileged_id;
}

gid_t unprivileged_gid() {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16 * 1024);
  if (::getgrnam_r("nogroup", &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->gr_gid != 0)
    return found->gr_gid;
  return fallback_unprivileged_id;
}

std::string exit_text(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

std::string pid_text(pid_t pid) { return "pid " + std::to_string(pid); }

// ---------------------------------------------------------------- between fork and exec
// Only async-signal-safe calls from here to the exec.

void append_text(char* out, std::size_t& length, std::size_t capacity, const char* text) {
  while (*text != '\0' && length < capacity) out[length++] = *text++;
}

// Digits come out lowest first and are copied backwards: 13 is stored as '3', '1' and written as
// "13". Text beyond the capacity is cut off.
void append_number(char* out, std::size_t& length, std::size_t capacity, int value) {
  char digits[16];
  std::size_t count = 0;
  unsigned magnitude = value < 0 ? 0U - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 && count < sizeof digits);
  while (count > 0 && length < capacity) out[length++] = digits[--count];
}

// Tells the daemon which step failed (as a log report), and ends the child.
[[noreturn]] void fail_before_exec(int control, const char* step) {
  // Taken first, before another call can change it. The report is built in a fixed array because
  // allocating is not allowed between fork and exec.
  const int error = errno;
  char report[160];
  std::size_t length = 0;
  append_text(report, length, sizeof report, "log could not start the listener: ");
  append_text(report, length, sizeof report, step);
  append_text(report, length, sizeof report, " failed, errno ");
  append_number(report, length, sizeof report, error);
  ::send(control, report, length, MSG_NOSIGNAL);
  ::_exit(127);
}

// A blocked signal mask and ignored signals survive an exec, so without this the program would
// start with the daemon's. Signals whose action cannot be changed, such as SIGKILL, just fail here
// and are skipped.
void reset_signals() {
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
}

// Compares the real, effective and saved ids, as a saved id left behind could be switched back to.
// A count of 0 from getgroups means no supplementary groups remain; a failing call counts as a
// mismatch.
bool has_only_ids(uid_t uid, gid_t gid) {
  uid_t uids[3] = {};
  gid_t gids[3] = {};
  if (::syscall(SYS_getresuid, &uids[0], &uids[1], &uids[2]) != 0) return false;
  if (::syscall(SYS_getresgid, &gids[0], &gids[1], &gids[2]) != 0) return false;
  for (int i = 0; i < 3; ++i)
    if (uids[i] != uid || gids[i] != gid) return false;
  return ::syscall(SYS_getgroups, 0, nullptr) == 0;
}

// Raw system calls: in the forked child only this thread exists, and the ids
// must change for it alone, without the C library's bookkeeping.
void drop_privileges(int control, uid_t uid, gid_t gid) {
  // The order matters: groups, then gid, then uid, because a process that has given up uid 0 may
  // no longer change its groups.
  if (::syscall(SYS_setgroups, 0, nullptr) != 0) fail_before_exec(control, "setgroups");
  if (::syscall(SYS_setresgid, gid, gid, gid) != 0) fail_before_exec(control, "setresgid");
  if (::syscall(SYS_setresuid, uid, uid, uid) != 0) fail_before_exec(control, "setresuid");
  // Leaving uid 0 clears the capabilities already, unless the daemon was
  // started with securebits that keep them: drop them all the same.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // All zero, so the effective, permitted and inheritable sets are emptied together.
  __user_cap_data_struct no_capabilities[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capset, &header, no_capabilities) != 0) fail_before_exec(control, "capset");
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) fail_before_exec(control, "clearing ambient");
  if (!has_only_ids(uid, gid)) fail_before_exec(control, "checking the ids");
  // Kept across the exec: from here on, running a set-uid file or one with file capabilities gains
  // nothing.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail_before_exec(control, "no_new_privs");
}

}  // namespace

// ---------------------------------------------------------------- LineBudget

bool ListenerProcess::LineBudget::take(Clock::time_point now) {
  // A new window opens at the first line after the old one has run out, not on a fixed beat. With
  // a budget of 3, the fourth line in a window is refused and counted. Opening a window here
  // leaves the count of suppressed lines alone, so it can still be reported.
  if (now - window_start_ >= window_) {
    window_start_ = now;
    used_ = 0;
  }
  if (used_ < lines_) {
    ++used_;
    return true;
  }
  ++suppressed_;
  return false;
}

std::optional<std::size_t> ListenerProcess::LineBudget::take_suppressed_if_due(Clock::time_point now) {
  // Gives the count once, after the window in which lines were refused has passed, and opens a new
  // window with the full budget. The summary line itself is not charged to it.
  if (suppressed_ == 0 || now - window_start_ < window_) return std::nullopt;
  window_start_ = now;
  used_ = 0;
  return std::exchange(suppressed_, 0);
}

std::optional<ListenerProcess::Clock::time_point> ListenerProcess::LineBudget::deadline() const {
  // With nothing suppressed there is no summary to write, so the budget asks for no wake-up.
  if (suppressed_ == 0) return std::nullopt;
  return window_start_ + window_;
}

// ---------------------------------------------------------------- ListenerProcess

ListenerProcess::ListenerProcess(ListenerProcessOptions options)
    : options_(std::move(options)),
      child_lines_(options_.log_lines_per_window, options_.log_window),
      lifecycle_lines_(options_.log_lines_per_window, options_.log_window) {
  // Held open for the object's lifetime, so every restart runs the file opened here even if the
  // path names another one later.
  program_fd_ = ::open(options_.program.c_str(), O_PATH | O_CLOEXEC);
  if (program_fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + options_.program);
  // Looked up before any fork, because the user and group lookups are not async-signal-safe.
  child_uid_ = unprivileged_uid();
  child_gid_ = unprivileged_gid();
  argv_storage_.push_back(options_.program);
  argv_storage_.insert(argv_storage_.end(), options_.arguments.begin(), options_.arguments.end());
  // A failure to start does not throw: start_child() logs it and sets a time for the next try.
  start_child(Clock::now());
}

ListenerProcess::~ListenerProcess() {
  if (child_pid_ > 0) {
    ::close(control_fd_);  // the child ends by itself when it sees this
    control_fd_ = -1;
    ::kill(child_pid_, SIGTERM);
    int status = 0;
    pid_t reaped = 0;
    // Polls with WNOHANG so the wait has a limit; past stop_timeout the child gets SIGKILL, after
    // which a blocking wait is enough. An error from waitpid also ends the loop, and then no
    // signal is sent.
    for (const auto until = Clock::now() + options_.stop_timeout; reaped == 0 && Clock::now() < until;) {
      reaped = ::waitpid(child_pid_, &status, WNOHANG);
      if (reaped == 0) std::this_thread::sleep_for(stop_poll);
    }
    if (reaped == 0) {
      ::kill(child_pid_, SIGKILL);
      ::waitpid(child_pid_, &status, 0);
    }
    child_pid_ = -1;
  }
  // These were already sent SIGKILL by end_child(), so waiting for them blocks only until the
  // kernel has ended them.
  reap(true);
  for (const int fd : {http_fd_, tls_fd_, program_fd_})
    if (fd >= 0) ::close(fd);
}

void ListenerProcess::log(std::string_view line) const {
  // Exceptions from the callback stop here, since the destructor logs too, through reap().
  if (!options_.log) return;
  try {
    options_.log(line);
  } catch (...) {
  }
}

void ListenerProcess::log_within(LineBudget& budget, std::string_view line, Clock::time_point now) {
  // An overdue summary is written first, so it stands before the new line and the new line is
  // charged to a fresh window.
  log_suppressed_if_due(now);
  if (budget.take(now)) log(line);
}

void ListenerProcess::log_suppressed_if_due(Clock::time_point now) {
  // Two budgets, so a child that reports too much cannot use up the lines about starts and exits.
  for (LineBudget* budget : {&child_lines_, &lifecycle_lines_}) {
    if (const auto count = budget->take_suppressed_if_due(now))
      log(std::to_string(*count) + " more lines about the attempt listener were left out (too many at once)");
  }
}

void ListenerProcess::start_child(Clock::time_point now) {
  // Recorded even if the start fails. Each failure below leaves control_fd_ negative and
  // restart_at_ set, which is what makes process() try again.
  last_start_ = now;
  restart_at_.reset();
  int pair[2];
  // Packets keep their boundaries, so one send is one command or report. Each side closes the
  // other's end after the fork; if the parent kept the child's end, it would not see the stream
  // end when the child dies.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    log_within(lifecycle_lines_, std::string("cannot start: socketpair: ") + std::strerror(errno), now);
    restart_at_ = now + options_.restart_interval;
    return;
  }
  // Built before the fork because the child may not allocate. The pointers lead into
  // argv_storage_, which must not change until the exec.
  std::vector<char*> argv;
  for (std::string& argument : argv_storage_) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pair[0]);
    exec_child(pair[1], parent, argv.data());
  }
  ::close(pair[1]);
  if (pid < 0) {
    log_within(lifecycle_lines_, std::string("cannot start: fork: ") + std::strerror(errno), now);
    ::close(pair[0]);
    restart_at_ = now + options_.restart_interval;
    return;
  }
  ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  child_pid_ = pid;
  control_fd_ = pair[0];
  log_within(
      lifecycle_lines_,
      "started (" + pid_text(pid) + ", uid " + std::to_string(child_uid_) + ", gid " + std::to_string(child_gid_) + ")",
      now);
  // A new child knows nothing yet, so it gets the full state, not just what changed since the last
  // one.
  queue_everything(now);
  flush(now);
}

// Runs in the forked child and does not come back: it ends in the exec or in _exit. Each failing
// step is reported over the control socket, so that must stay open throughout.
void ListenerProcess::exec_child(int control, pid_t parent, char* const* argv) const {
  reset_signals();
  // The program's descriptor and the socket are moved out of the way before
  // the socket takes its fixed place, then everything else is closed.
  const int program = ::fcntl(program_fd_, F_DUPFD_CLOEXEC, control::child_fd + 1);
  if (program < 0) fail_before_exec(control, "dup");
  // dup2 onto the same number does nothing and would leave close-on-exec set, so here the flag is
  // cleared by hand. A copy made by dup2 starts without it.
  if (control == control::child_fd) {
    if (::fcntl(control, F_SETFD, 0) != 0) fail_before_exec(control, "fcntl");
  } else if (::dup2(control, control::child_fd) != control::child_fd) {
    fail_before_exec(control, "dup2");
  }
  control = control::child_fd;
  // Closes around the program's descriptor. If child_fd were 3 and program 7, this closes 4 to 6
  // and the next call 8 and up. With program at 4 there is no gap, and the reversed range would be
  // an error, hence the check.
  if (program > control + 1 &&
      ::close_range(static_cast<unsigned>(control + 1), static_cast<unsigned>(program - 1), 0) != 0)
    fail_before_exec(control, "close_range");
  if (::close_range(static_cast<unsigned>(program + 1), ~0U, 0) != 0) fail_before_exec(control, "close_range");
  if (::chdir("/") != 0) fail_before_exec(control, "chdir");

  drop_privileges(control, child_uid_, child_gid_);
  // Set after the ids changed: changing them clears it.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0) != 0) fail_before_exec(control, "pdeathsig");
  if (::getppid() != parent) ::_exit(0);  // the daemon ended before the death signal was set

  // The program gets an empty environment, so nothing in the daemon's own reaches it.
  char* const no_environment[] = {nullptr};
  ::fexecve(program, argv, no_environment);
  fail_before_exec(control, "exec");
}

// Needs a live child with an open control socket. The pid moves to unreaped_ so that the caller
// does not have to wait for the kill to take effect.
void ListenerProcess::end_child(std::string_view why, Clock::time_point now) {
  ::close(control_fd_);
  control_fd_ = -1;
  ::kill(child_pid_, SIGKILL);  // not reaped yet, so the pid is still this child's
  unreaped_.push_back(child_pid_);
  log_within(lifecycle_lines_, pid_text(child_pid_) + " " + std::string(why) + "; starting it again", now);
  child_pid_ = -1;
  // What was queued belongs to the ended child; queue_everything() fills the queue afresh for the
  // next one.
  serving_state_pending_ = false;
  names_commands_.clear();
  // Spaces the starts, not the failures. With an interval of 5 s and a start at 10 s, a failure at
  // 11 s restarts at 15 s, while one at 60 s restarts at once.
  restart_at_ = std::max(now, last_start_ + options_.restart_interval);
  reap(false);
}

void ListenerProcess::reap(bool wait) {
  // A pid leaves the list once it is reaped, or when ECHILD says there is no such child to wait
  // for. Others stay for the next call.
  std::erase_if(unreaped_, [&](pid_t pid) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid, &status, wait ? 0 : WNOHANG);
    if (reaped == pid) log_within(lifecycle_lines_, pid_text(pid) + " " + exit_text(status), Clock::now());
    return reaped == pid || (reaped < 0 && errno == ECHILD);
  });
}

void ListenerProcess::check_child_exited(Clock::time_point now) {
  // Covers an exit that read_reports() has not already seen as a closed socket. It does what
  // end_child() does, but with no kill and no entry in unreaped_, as waitpid has already collected
  // the child.
  int status = 0;
  if (::waitpid(child_pid_, &status, WNOHANG) != child_pid_) return;
  // Reaped: its pid may be reused, so it gets no signal.
  ::close(control_fd_);
  control_fd_ = -1;
  log_within(lifecycle_lines_, pid_text(child_pid_) + " " + exit_text(status) + "; starting it again", now);
  child_pid_ = -1;
  serving_state_pending_ = false;
  names_commands_.clear();
  restart_at_ = std::max(now, last_start_ + options_.restart_interval);
}

void ListenerProcess::queue_everything(Clock::time_point now) {
  last_progress_ = now;
  // A fresh child serves nothing, so without sockets there is no need to send it a stop.
  serving_state_pending_ = http_fd_ >= 0;
  const std::vector<std::string> commands = control::names_commands(names_);
  names_commands_.assign(commands.begin(), commands.end());
}

void ListenerProcess::note_queueing(Clock::time_point now) {
  // Must run before anything is added. With an empty queue the last progress may be long past, and
  // flush() would take the child for stalled. With commands already waiting the clock is left
  // running, so frequent changes cannot put off the timeout.
  if (!has_output()) last_progress_ = now;
}

void ListenerProcess::serve(int http_fd, int tls_fd) {
  // A descriptor passed in again is kept open. Both stay open here after sending, because the
  // child gets copies and a later child needs them too.
  for (const int old : {http_fd_, tls_fd_})
    if (old >= 0 && old != http_fd && old != tls_fd) ::close(old);
  http_fd_ = http_fd;
  tls_fd_ = tls_fd;
  if (control_fd_ < 0) return;  // the next child gets them
  const auto now = Clock::now();
  note_queueing(now);
  // Only a flag: flush() looks at the current sockets when it sends. A serve followed by a stop
  // before either went out sends just the stop.
  serving_state_pending_ = true;
  flush(now);
}

void ListenerProcess::stop_serving() {
  // A second stop does nothing, and neither does one before the first serve.
  if (http_fd_ < 0) return;
  for (int* fd : {&http_fd_, &tls_fd_}) {
    ::close(*fd);
    *fd = -1;
  }
  if (control_fd_ < 0) return;
  const auto now = Clock::now();
  note_queueing(now);
  serving_state_pending_ = true;
  flush(now);
}

void ListenerProcess::set_blocked_names(const BlockedNames& names) {
  // Replaced even while no child runs, since the next one is sent names_. read_reports() checks
  // against the new map from now on, before the child has received it.
  names_ = BlockedNameSets(names);
  if (control_fd_ < 0) return;
  const auto now = Clock::now();
  note_queueing(now);
  // Commands of an earlier map not sent yet are dropped: the new
  // "names-begin" starts over in the child.
  const std::vector<std::string> commands = control::names_commands(names_);
  names_commands_.assign(commands.begin(), commands.end());
  flush(now);
}

ListenerProcess::SendResult ListenerProcess::send_command(const std::string& text, bool with_sockets) {
  iovec vector{const_cast<char*>(text.data()), text.size()};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char ancillary[CMSG_SPACE(sizeof(int) * 2)] = {};
  if (with_sockets) {
    message.msg_control = ancillary;
    // The space includes padding and so can exceed cmsg_len below, which counts only the header
    // and the two descriptors.
    message.msg_controllen = sizeof ancillary;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * 2);
    const int descriptors[2] = {http_fd_, tls_fd_};
    std::memcpy(CMSG_DATA(header), descriptors, sizeof descriptors);
  }
  for (;;) {
    if (::sendmsg(control_fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return SendResult::sent;
    if (errno == EINTR) continue;
    // A full socket is not a failure: the command stays queued, and stall_timeout limits how long
    // that may last.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return SendResult::later;
    return SendResult::broken;
  }
}

void ListenerProcess::flush(Clock::time_point now) {
  if (control_fd_ < 0) return;
  // The names go first, so the child knows them before it serves.
  while (has_output()) {
    // Decided anew each turn: names while there are some, then serve or stop depending on whether
    // sockets are held.
    const bool names = !names_commands_.empty();
    const SendResult result = names           ? send_command(names_commands_.front(), false)
                              : http_fd_ >= 0 ? send_command("serve", true)
                                              : send_command("stop", false);
    // The command stays at the front, since it is removed only after it was sent. poll_events()
    // then asks for POLLOUT.
    if (result == SendResult::later) break;
    if (result == SendResult::broken) return end_child("cannot be written to", now);
    if (names) {
      names_commands_.pop_front();
    } else {
      serving_state_pending_ = false;
    }
    last_progress_ = now;
  }
  // Measured from the last command taken, so a slow child that still takes one now and then is
  // kept.
  if (has_output() && now - last_progress_ >= options_.stall_timeout) end_child("took no command in time", now);
}

void ListenerProcess::read_reports(std::vector<ListenerAttempt>& attempts, Clock::time_point now) {
  char buffer[control::max_report_size + 1];
  for (int turn = 0; turn < max_reports_per_call && control_fd_ >= 0; ++turn) {
    // MSG_TRUNC: the real length of a packet longer than the buffer.
    const ssize_t got = ::recv(control_fd_, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
    // An interrupted read uses up a turn as well, so the loop stays bounded.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) return end_child(got == 0 ? "closed its socket" : "cannot be read from", now);
    const auto size = static_cast<std::size_t>(got);
    // The text is capped at the bytes really in the buffer, while the full packet length goes
    // along separately, so the parser can tell that a report was too long.
    const control::Report report = control::parse_report(std::string_view(buffer, std::min(size, sizeof buffer)), size);
    if (const auto* attempt = std::get_if<control::AttemptReport>(&report)) {
      // The child's claim is checked against the names held here. This also drops a report made
      // from the older map for a name that has just been removed.
      if (names_.blocks(attempt->uid, attempt->name)) {
        attempts.push_back({attempt->uid, attempt->name});
      } else {
        log_within(child_lines_,
                   "dropped an attempt for a name uid " + std::to_string(attempt->uid) + " does not block, from " +
                       pid_text(child_pid_),
                   now);
      }
    } else if (const auto* line = std::get_if<control::LogReport>(&report)) {
      log_within(child_lines_, pid_text(child_pid_) + ": " + line->text, now);
    } else {
      log_within(child_lines_, "dropped " + std::get<control::BadReport>(report).why + " from " + pid_text(child_pid_),
                 now);
    }
  }
}

std::vector<ListenerAttempt> ListenerProcess::process() {
  const auto now = Clock::now();
  std::vector<ListenerAttempt> attempts;
  reap(false);
  // Reports are read before the exit check, so those sent shortly before an exit are looked at
  // first. Each step tests control_fd_ again because the one before may have ended the child.
  if (control_fd_ >= 0) read_reports(attempts, now);
  if (control_fd_ >= 0) check_child_exited(now);
  if (control_fd_ >= 0) flush(now);
  // Comes after the steps that can end a child, so one whose interval has already passed is
  // replaced within the same call.
  if (control_fd_ < 0 && restart_at_ && now >= *restart_at_) start_child(now);
  log_suppressed_if_due(now);
  return attempts;
}

// POLLOUT is asked for only with commands waiting; an idle socket is nearly always writable and
// would wake the caller again and again.
short ListenerProcess::poll_events() const { return static_cast<short>(POLLIN | (has_output() ? POLLOUT : 0)); }

std::optional<ListenerProcess::Clock::time_point> ListenerProcess::next_deadline() const {
  // The earliest of the times that apply now, or none when only the socket matters. It has to be
  // asked for again after each call that changes state.
  std::optional<Clock::time_point> next;
  const auto consider = [&next](std::optional<Clock::time_point> when) {
    if (when) next = next ? std::min(*next, *when) : *when;
  };
  if (control_fd_ < 0) consider(restart_at_);
  if (control_fd_ >= 0 && has_output()) consider(last_progress_ + options_.stall_timeout);
  // Counted from now, not from the kill, so each call moves it on until reap() has emptied the
  // list.
  if (!unreaped_.empty()) consider(Clock::now() + reap_retry);
  consider(child_lines_.deadline());
  consider(lifecycle_lines_.deadline());
  return next;
}

}  // namespace sorvane::helper::attempts
