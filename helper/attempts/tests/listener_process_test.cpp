// The listener in its own process, for real: ListenerProcess forks and execs
// listener_child_program (which runs the child's entry point, or misbehaves
// on purpose), driven by a poll loop as the daemon's; real clients as root and
// as uid 65534 (curl and openssl under setpriv).

#include "helper/attempts/listener_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "helper/attempts/tests/client_hello.hpp"
#include "helper/attempts/tests/listener_daemon.hpp"
#include "helper/attempts/tests/test_sockets.hpp"

namespace sorvane::helper::attempts {

// Tests ListenerProcess from the outside, with real processes. A test builds a Daemon with the
// mode its child runs in, and serve() hands over two fresh listening sockets and keeps their
// ports. Clients are answered by the child itself, but attempts and log lines reach the test only
// when the Daemon's loop turns, so a test calls run_until before it looks at them. What became of
// a child is read from /proc, kill and waitpid. This printer makes failed comparisons of attempts
// readable.
void PrintTo(const ListenerAttempt& attempt, std::ostream* out);
void PrintTo(const ListenerAttempt& attempt, std::ostream* out) { *out << attempt.uid << " " << attempt.name; }

namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::Daemon;
using testing::ListeningSocket;
using testing::nobody_uid;
using testing::open_descriptor_count;
using testing::open_descriptors;
using testing::output_of;
using testing::patience;
using testing::process_status;
using testing::tool_exists;
using Attempts = std::vector<ListenerAttempt>;

// Root blocks both names and uid 65534 just the first, so a wrong uid shows as a wrong answer for
// other.example.
const BlockedNames test_names = {{0, {"blocked.example", "other.example"}}, {nobody_uid, {"blocked.example"}}};

std::string request_for(const std::string& name) { return "GET / HTTP/1.1\r\nHost: " + name + "\r\n\r\n"; }

// True once `pid` has executed the test program.
bool runs_the_test_program(pid_t pid) {
  // Between fork and exec the link still leads to the test binary itself, which is what tells the
  // two states apart. A process that is gone gives an error and counts as not running the program.
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  // Compares the files and not the paths, so another spelling of the same path still matches.
  return !error && std::filesystem::equivalent(program, SORVANE_LISTENER_CHILD_PROGRAM, error);
}

// SigIgn is a hexadecimal mask in which signal n has bit n - 1: SIGTERM is 15, so the bit is 14
// and the mask 0x4000. A process that is gone has no such field, and the empty string must not
// reach stoull, which would throw.
bool ignores_sigterm(pid_t pid) {
  const std::string ignored = process_status(pid)["SigIgn"];
  return !ignored.empty() && (std::stoull(ignored, nullptr, 16) & (1ULL << (SIGTERM - 1))) != 0;
}

// The fixture keeps just the ports. The Daemon is local to the test, which decides when it starts
// and ends; both ports are 0 until serve() has run.
class ListenerProcessTest : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "starting the child as another user needs root";
  }

  // Serves new sockets on 127.0.0.1 and remembers their ports.
  void serve(Daemon& daemon) {
    // The ports have to be read while the two objects still hold their descriptors; release() then
    // gives these up to the process.
    ListeningSocket http;
    ListeningSocket tls;
    http_port_ = http.port();
    tls_port_ = tls.port();
    daemon.process->serve(http.release(), tls.release());
  }

  // An HTTP request as root; the reply.
  std::string request_as_root(const std::string& name) const {
    // Blocks until the child closes the connection, and the daemon's loop does not turn meanwhile.
    // The attempt it causes therefore shows up in daemon.attempts after a later run_until at the
    // earliest.
    Client client("127.0.0.1", http_port_);
    client.send(request_for(name));
    return client.read_to_end().bytes;
  }

  std::uint16_t http_port_ = 0;
  std::uint16_t tls_port_ = 0;
};

// Gives the daemon a descriptor that could leak, waits for one attempt to come through, then reads
// the child's rights and open descriptors from /proc.
TEST_F(ListenerProcessTest, ChildRunsAsNobodyWithoutCapabilitiesAndKeepsNoOtherDescriptor) {
  // A descriptor the daemon has open without close-on-exec must not reach the child.
  const std::string canary_path =
      std::filesystem::temp_directory_path() / ("listener-canary-" + std::to_string(::getpid()));
  // Opened before the Daemon, whose construction already starts the child; opened later, it could
  // not be inherited and the check would prove nothing.
  const int canary = ::open(canary_path.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(canary, 0);

  Daemon daemon({"listen"});
  daemon.process->set_blocked_names(test_names);
  serve(daemon);
  // Once an attempt came through, the child runs the program.
  EXPECT_TRUE(request_as_root("blocked.example").starts_with("HTTP/1.1 403 "));
  ASSERT_TRUE(daemon.run_until([&] { return !daemon.attempts.empty(); }));

  const pid_t pid = daemon.process->child_pid();
  const auto status = process_status(pid);
  // The four numbers are the real, effective, saved and file system ids. A saved id of 0 would let
  // the child become root again.
  EXPECT_EQ(status.at("Uid"), "65534\t65534\t65534\t65534");
  EXPECT_EQ(status.at("Gid"), "65534\t65534\t65534\t65534");
  EXPECT_EQ(status.at("Groups"), "");
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) EXPECT_EQ(status.at(set), "0000000000000000") << set;
  // With this flag set, executing a set-uid program gains the child nothing.
  EXPECT_EQ(status.at("NoNewPrivs"), "1");
  EXPECT_EQ(daemon.process->child_uid(), nobody_uid);

  // An entry reads "3 -> socket:[4711]": the number ends at the first blank and the target begins
  // three characters after the arrow's start.
  for (const std::string& descriptor : open_descriptors(pid)) {
    const std::string number = descriptor.substr(0, descriptor.find(' '));
    const std::string target = descriptor.substr(descriptor.find("-> ") + 3);
    // Stands before the skip of 0 to 2, so the canary is looked for there as well.
    EXPECT_NE(target, canary_path);
    if (std::stoi(number) <= 2) continue;
    // Descriptor 3 is the child's end of the control socket, so it has to be a socket and nothing
    // else.
    if (number == "3") {
      EXPECT_TRUE(target.starts_with("socket:")) << descriptor;
    } else {
      EXPECT_TRUE(target.starts_with("socket:") || target == "anon_inode:[eventpoll]" ||
                  target == "anon_inode:[eventfd]")
          << "the child's own descriptors and the served sockets only: " << descriptor;
    }
  }
  ::close(canary);
  ::unlink(canary_path.c_str());
}

// Sends one client as uid 65534, one as root and, where openssl exists, a TLS client as uid 65534,
// then compares the whole list of attempts in order.
TEST_F(ListenerProcessTest, AttemptsTravelFromRealClientsThroughTheChildWithTheirUid) {
  if (!tool_exists("curl") || !tool_exists("setpriv")) GTEST_SKIP() << "curl or setpriv is missing";
  Daemon daemon({"listen"});
  daemon.process->set_blocked_names(test_names);
  serve(daemon);

  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const std::string page =
      output_of(as_nobody + "curl -sS --max-time 10 --resolve blocked.example:" + std::to_string(http_port_) +
                ":127.0.0.1 http://blocked.example:" + std::to_string(http_port_) + "/some/page 2>&1");
  EXPECT_NE(page.find("<h1>blocked by Sorvane</h1>"), std::string::npos) << page;
  // Waiting for each attempt before the next client starts fixes the order that the final
  // comparison relies on.
  ASSERT_TRUE(daemon.run_until([&] { return daemon.attempts.size() == 1; }));
  EXPECT_TRUE(request_as_root("other.example").starts_with("HTTP/1.1 403 "));
  ASSERT_TRUE(daemon.run_until([&] { return daemon.attempts.size() == 2; }));
  Attempts expected = {{nobody_uid, "blocked.example"}, {0, "other.example"}};

  // The expected list grows in here, so without openssl the comparison still fits the two attempts
  // made.
  if (tool_exists("openssl")) {
    const int status =
        std::system((as_nobody + "timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(tls_port_) +
                     " -servername www.blocked.example </dev/null >/dev/null 2>&1")
                        .c_str());
    // 1 is s_client's own failure; the timeout command would give 124.
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the handshake fails at once";
    ASSERT_TRUE(daemon.run_until([&] { return daemon.attempts.size() == 3; }));
    expected.push_back({nobody_uid, "www.blocked.example"});
  }
  EXPECT_EQ(daemon.attempts, expected);
}

TEST_F(ListenerProcessTest, KilledChildIsStartedAgainWithTheSameSocketsAndNames) {
  Daemon daemon({"listen"});
  daemon.process->set_blocked_names(test_names);
  serve(daemon);
  const pid_t first = daemon.process->child_pid();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(request_as_root("blocked.example").starts_with("HTTP/1.1 403 "));
  ASSERT_TRUE(daemon.run_until([&] { return daemon.attempts.size() == 1; }));

  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // running() alone may still speak of the old child, whose end is noticed in a later turn; the
  // changed pid settles it.
  ASSERT_TRUE(daemon.run_until([&] { return daemon.process->running() && daemon.process->child_pid() != first; }));
  EXPECT_TRUE(daemon.logged("pid " + std::to_string(first) + " killed by signal 9"))
      << ::testing::PrintToString(daemon.logs);
  // Signal 0 sends nothing and still succeeds on a zombie, so -1 means that the child was waited
  // for and not merely dead.
  EXPECT_EQ(::kill(first, 0), -1) << "the killed child was reaped";

  // The same ports, the same names, now served by the new child.
  EXPECT_TRUE(request_as_root("other.example").starts_with("HTTP/1.1 403 "));
  // client_hello() without arguments names blocked.example, which is the third attempt expected
  // below.
  Client tls("127.0.0.1", tls_port_);
  tls.send(testing::client_hello());
  EXPECT_TRUE(tls.read_to_end().closed);
  ASSERT_TRUE(daemon.run_until([&] { return daemon.attempts.size() == 3; }));
  EXPECT_EQ(daemon.attempts, (Attempts{{0, "blocked.example"}, {0, "other.example"}, {0, "blocked.example"}}));
}

// Lets a child that ends at once be restarted for 1.5 seconds and counts the starts in the log.
TEST_F(ListenerProcessTest, ChildThatEndsAtOnceIsStartedAtMostOncePerInterval) {
  ListenerProcessOptions options;
  options.restart_interval = 300ms;
  // Raised so that the log limit does not swallow "started (" lines, which are what gets counted.
  options.log_lines_per_window = 1000;
  const auto began = std::chrono::steady_clock::now();
  // A word the child program does not know as a mode makes it exit with status 2.
  Daemon daemon({"exit-at-once"}, options);
  // The condition never holds, so the loop runs its full time and the false it returns is
  // expected.
  daemon.run_until([] { return false; }, 1500ms);
  const auto elapsed = std::chrono::steady_clock::now() - began;
  const std::size_t starts = daemon.count_logged("started (");
  EXPECT_GE(starts, 2U) << "started again";
  // The first start is free and each full interval allows one more: 1500 ms / 300 ms = 5, so at
  // most 6. Using the measured time keeps the bound right on a slow machine.
  EXPECT_LE(starts, 1 + static_cast<std::size_t>(elapsed / options.restart_interval));
  EXPECT_TRUE(daemon.logged("exited with status 2"));
}

TEST_F(ListenerProcessTest, GarbageFromTheChildIsDroppedAndLogged) {
  Daemon daemon({"garbage"});
  // The daemon checks reported names against this map, so it has to be set before the loop first
  // turns; otherwise the one good attempt would be dropped too.
  daemon.process->set_blocked_names(test_names);
  const std::size_t descriptors_before = open_descriptor_count();
  // The child sends this line last, so the reports before it have been dealt with once it is
  // logged.
  ASSERT_TRUE(daemon.run_until([&] { return daemon.logged("garbage sent"); }));

  // The good attempt came with a descriptor attached: its text counts, while the descriptor must
  // not stay open in the daemon.
  EXPECT_EQ(daemon.attempts, (Attempts{{0, "blocked.example"}})) << "only the one good attempt";
  EXPECT_EQ(open_descriptor_count(), descriptors_before) << "a descriptor sent by the child was taken in";
  // 2004 bytes are "log " and 2000 letters.
  const std::vector<std::string> dropped = {
      "dropped an over-long report (2004 bytes)",
      "dropped an attempt whose name is not a lower-case host name",
      "dropped an attempt for a name uid 0 does not block",
      "dropped an attempt without a name",
      "dropped a log line that is empty, too long or not printable ASCII",
      "dropped a report of no known kind",
  };
  for (const std::string& line : dropped) EXPECT_TRUE(daemon.logged(line)) << line;
  // One for "x" and one for 4294967295, which is the uid_t value -1 and no user.
  EXPECT_EQ(daemon.count_logged("dropped an attempt whose uid is not a number"), 2U);
  for (const std::string& line : daemon.logs) {
    EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c <= 0x7e; })) << line;
    EXPECT_EQ(line.find("aaaaaaaa"), std::string::npos) << "the over-long report's bytes were logged";
  }
}

// Sends 500 lines against a limit of 20 per window and checks that logged and left-out lines add
// up to exactly 500.
TEST_F(ListenerProcessTest, FloodOfLogLinesIsCountedNotLogged) {
  ListenerProcessOptions options;
  options.log_lines_per_window = 20;
  options.log_window = 2s;
  constexpr std::size_t flood = 500;
  const auto began = std::chrono::steady_clock::now();
  Daemon daemon({"flood", std::to_string(flood)}, options);
  ASSERT_TRUE(daemon.run_until([&] { return daemon.logged("more lines about the attempt listener were left out"); }));
  // Counts windows begun, the first included: after 2.1 s it is 1 + 1 = 2, which allows up to 40
  // lines.
  const auto windows = 1 + static_cast<std::size_t>((std::chrono::steady_clock::now() - began) / options.log_window);

  const std::size_t logged = daemon.count_logged("flood line");
  std::size_t left_out = 0;
  // A summary line begins with its number, which is the part stoul reads; the numbers of several
  // windows are added up.
  for (const std::string& line : daemon.logs)
    if (line.find("more lines about") != std::string::npos) left_out += std::stoul(line);
  EXPECT_LE(logged, options.log_lines_per_window * windows);
  EXPECT_EQ(logged + left_out, flood);
}

TEST_F(ListenerProcessTest, NamesAreStreamedInManyCommandsAndReplacedWhole) {
  Daemon daemon({"listen"});
  daemon.process->set_blocked_names(test_names);
  serve(daemon);
  ASSERT_TRUE(request_as_root("blocked.example").starts_with("HTTP/1.1 403 "));
  // Taken before the map changes: an attempt on a name no longer on the list is dropped.
  ASSERT_TRUE(daemon.run_until([&] { return daemon.attempts.size() == 1; }));

  // Far more than one packet holds; the last name is the one asked for.
  BlockedNames many;
  // About 1.8 million bytes of names, so the map has to go out in many packets while the loop
  // turns.
  for (int i = 0; i < 100'000; ++i) many[0].push_back("name-" + std::to_string(i) + ".example");
  many[0].push_back("last.example");
  daemon.process->set_blocked_names(many);
  // The condition turns the loop itself, because the rest of the names leaves the daemon only in
  // turns and the request blocks without any. Until the new map is complete, last.example is not
  // blocked and its requests count for nothing.
  ASSERT_TRUE(daemon.run_until([&] {
    const auto deadline = std::chrono::steady_clock::now() + 50ms;
    daemon.turn(deadline);
    return request_as_root("last.example").starts_with("HTTP/1.1 403 ");
  }));
  EXPECT_TRUE(request_as_root("blocked.example").starts_with("HTTP/1.1 404 ")) << "the old map was replaced";
  ASSERT_TRUE(daemon.run_until([&] { return daemon.attempts.size() >= 2; }))
      << ::testing::PrintToString(daemon.attempts) << ::testing::PrintToString(daemon.logs);
  EXPECT_EQ(daemon.attempts.back(), (ListenerAttempt{0, "last.example"}));
}

TEST_F(ListenerProcessTest, StopServingReleasesTheSocketsInBothProcesses) {
  Daemon daemon({"listen"});
  serve(daemon);
  ASSERT_TRUE(Client("127.0.0.1", http_port_).connected());
  daemon.process->stop_serving();
  // Daemon and child hold descriptors of the same listening socket, and the port stays open until
  // both are closed. The child has to act on a command first, hence the waiting.
  EXPECT_TRUE(daemon.run_until([&] { return !Client("127.0.0.1", http_port_).connected(); }))
      << "the port is still open somewhere";
  EXPECT_FALSE(Client("127.0.0.1", tls_port_).connected());
}

// The child never reads its socket, so commands pile up until the stall timeout makes the daemon
// replace it.
TEST_F(ListenerProcessTest, ChildThatTakesNoCommandsIsReplaced) {
  ListenerProcessOptions options;
  options.stall_timeout = 500ms;
  Daemon daemon({"deaf"}, options);
  const pid_t first = daemon.process->child_pid();
  BlockedNames many;  // more than the socket holds
  for (int i = 0; i < 100'000; ++i) many[0].push_back("name-" + std::to_string(i) + ".example");
  daemon.process->set_blocked_names(many);
  // With commands still waiting, the process must ask poll for writability, or the loop would not
  // know when to go on sending.
  EXPECT_TRUE(daemon.process->poll_events() & POLLOUT);
  // The new child is just as deaf; the loop ends at the first change of pid, before that matters.
  ASSERT_TRUE(daemon.run_until([&] { return daemon.process->running() && daemon.process->child_pid() != first; }));
  EXPECT_TRUE(daemon.logged("pid " + std::to_string(first) + " took no command in time"));
}

// Covers a child that serves, one that SIGTERM ends and one that ignores it, which has to be ended
// by other means once the 300 ms are over.
TEST_F(ListenerProcessTest, DestructorStopsEvenAChildThatIgnoresSigterm) {
  for (const std::string mode : {"listen", "deaf", "stubborn"}) {
    ListenerProcessOptions options;
    options.stop_timeout = 300ms;
    // Held by pointer so that reset() below runs the destructor at a chosen moment.
    auto daemon = std::make_unique<Daemon>(std::vector<std::string>{mode}, options);
    const pid_t pid = daemon->process->child_pid();
    ASSERT_GT(pid, 0);
    // Let the child reach its program, and the stubborn one ignore SIGTERM.
    ASSERT_TRUE(daemon->run_until([&] {
      return runs_the_test_program(pid) && (mode != "stubborn" || ignores_sigterm(pid));
    })) << mode;
    daemon.reset();
    EXPECT_EQ(::kill(pid, 0), -1) << mode << ": still there, or not reaped";
  }
}

// The parent-death signal: a child whose daemon died without stopping it ends too.
TEST_F(ListenerProcessTest, ChildEndsWhenTheDaemonDies) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphaned child becomes ours to wait for
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  const pid_t daemon_pid = ::fork();
  // This process becomes the parent of the listener child. It is killed while it pauses, so no
  // destructor runs and nothing here stops the child.
  if (daemon_pid == 0) {
    Daemon daemon({"listen"});
    const pid_t child = daemon.process->child_pid();
    // Leaves by _exit to skip the copied test runner's cleanup. The reader then gets fewer bytes
    // than a pid and its assertion fails.
    if (::write(pipe_ends[1], &child, sizeof child) != static_cast<ssize_t>(sizeof child)) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(pipe_ends[1]);
  pid_t child = -1;
  ASSERT_EQ(::read(pipe_ends[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(pipe_ends[0]);
  // Let the child reach its program (its death signal is set by then) before the daemon dies.
  for (const auto until = std::chrono::steady_clock::now() + patience;
       std::chrono::steady_clock::now() < until && !runs_the_test_program(child);)
    std::this_thread::sleep_for(10ms);

  ::kill(daemon_pid, SIGKILL);
  ::waitpid(daemon_pid, nullptr, 0);
  int status = 0;
  pid_t reaped = 0;
  for (const auto until = std::chrono::steady_clock::now() + patience;
       reaped == 0 && std::chrono::steady_clock::now() < until;) {
    // WNOHANG with a deadline keeps a child that lives on from hanging the test. An error gives
    // -1, which ends the loop and fails the comparison below.
    reaped = ::waitpid(child, &status, WNOHANG);
    if (reaped == 0) std::this_thread::sleep_for(10ms);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_EQ(reaped, child);
  // A normal exit is not enough here: the status must show that SIGTERM ended the child.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// Starts the program directly, without ListenerProcess and its change of user, so the entry point
// itself has to refuse.
TEST_F(ListenerProcessTest, ChildEntryPointRefusesToRunAsRoot) {
  int pair[2];
  // Both ends close on exec; dup2 onto 3 yields a descriptor without that flag, and so the program
  // finds its control socket there.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pair[1], 3);
    ::execl(SORVANE_LISTENER_CHILD_PROGRAM, SORVANE_LISTENER_CHILD_PROGRAM, "listen", nullptr);
    ::_exit(127);
  }
  ::close(pair[1]);
  ::close(pair[0]);  // a child that served would end on this with status 0
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // 2 is the refusal; 127 would mean that exec failed, and 0 that the child had served.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

// Uses no fixture and so runs without root as well. The constructor itself has to throw, not a
// later call.
TEST(ListenerProcessSetup, ProgramThatCannotBeOpenedThrows) {
  ListenerProcessOptions options;
  options.program = "/nonexistent/listener";
  EXPECT_THROW(ListenerProcess{options}, std::system_error);
}

}  // namespace
}  // namespace sorvane::helper::attempts
