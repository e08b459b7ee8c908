/*
 * Runs a program as a child process and turns its end into a CommandOutcome and, on failure, one
 * line of text. The child's stdout and stderr share one pipe, which run_command reads until it
 * closes or the time limit passes; a second pipe carries errno back when exec fails. On each early
 * return started stays false, and describe_failure then takes the output as the reason.
 */
#include "command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace sorvane::helper::setup {

namespace {

// Checked before a chunk is added, so the text can pass it by up to 4095 bytes. Reading goes on
// beyond it, because a child facing a full pipe would block.
constexpr std::size_t kMaxOutput = 64 * 1024;

std::string join(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& part : argv) {
    if (!text.empty()) text += ' ';
    text += part;
  }
  return text;
}

// The last non-empty line, which is where tools put their reason.
std::string last_line(const std::string& text) {
  // For "a\nb c\n" end goes from 6 to 5, the newline is found at 1, and the three characters from
  // 2, "b c", are returned.
  std::size_t end = text.size();
  while (end > 0) {
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' ')) --end;
    if (end == 0) break;
    const std::size_t start = text.rfind('\n', end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    if (end > from) return text.substr(from, end - from);
    end = from;
  }
  return {};
}

// Runs in the forked child and never returns. The dup2 copies lack the close-on-exec flag, so they
// stay open in the new program while the pipe's own descriptors close. argv must not be empty.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, int output_fd, int error_report_fd) {
  ::dup2(output_fd, STDOUT_FILENO);
  ::dup2(output_fd, STDERR_FILENO);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& part : argv) args.push_back(const_cast<char*>(part.c_str()));
  args.push_back(nullptr);
  if (argv[0].find('/') == std::string::npos) {
    ::execvp(args[0], args.data());
  } else {
    ::execv(args[0], args.data());
  }
  const int error_number = errno;
  [[maybe_unused]] const auto ignored = ::write(error_report_fd, &error_number, sizeof error_number);
  ::_exit(127);
}

}  // namespace

CommandOutcome run_command(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit) {
  CommandOutcome outcome;
  int output_pipe[2];
  int error_pipe[2];
  if (::pipe2(output_pipe, O_CLOEXEC) != 0) {
    outcome.output = std::strerror(errno);
    return outcome;
  }
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
    outcome.output = std::strerror(errno);
    ::close(output_pipe[0]);
    ::close(output_pipe[1]);
    return outcome;
  }
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(argv, output_pipe[1], error_pipe[1]);
  ::close(output_pipe[1]);
  ::close(error_pipe[1]);
  if (pid < 0) {
    outcome.output = std::strerror(errno);
    ::close(output_pipe[0]);
    ::close(error_pipe[0]);
    return outcome;
  }

  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  bool timed_out = false;
  for (;;) {
    // Worked out anew each turn, so interrupted calls and small reads do not extend the limit.
    // Less than a millisecond left rounds down to 0 and counts as timed out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd reader{output_pipe[0], POLLIN, 0};
    const int ready = ::poll(&reader, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(output_pipe[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // every writer closed: the program is done or detached
    if (outcome.output.size() < kMaxOutput) outcome.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(output_pipe[0]);
  if (timed_out) ::kill(pid, SIGKILL);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_error = 0;
  // A successful exec closes the child's write end, so this reads 0 bytes; a whole int arrives
  // only when exec failed. The parent's own write end had to be closed first, or the read would
  // wait forever.
  const bool exec_failed = ::read(error_pipe[0], &exec_error, sizeof exec_error) == sizeof exec_error;
  ::close(error_pipe[0]);

  if (exec_failed) {
    outcome.output = std::strerror(exec_error);
    return outcome;
  }
  outcome.started = true;
  outcome.finished = !timed_out;
  outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::string describe_failure(const std::vector<std::string>& argv, const CommandOutcome& outcome) {
  const std::string command = join(argv);
  if (!outcome.started) return "cannot run " + argv[0] + ": " + outcome.output;
  if (!outcome.finished) return command + " did not finish in time";
  std::string text = outcome.exit_status >= 0 ? command + " exited with status " + std::to_string(outcome.exit_status)
                                              : command + " was ended by a signal";
  const std::string reason = last_line(outcome.output);
  if (!reason.empty()) text += ": " + reason;
  return text;
}

}  // namespace sorvane::helper::setup
