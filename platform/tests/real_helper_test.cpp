// The client against the real sorvane-helper, started with scratch paths on
// its command line, in a network namespace of the test's own (the helper
// sets its firewall table there; the client reaches it through its socket
// file all the same).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "blocker/rule_sync.hpp"
#include "platform/helper_socket_transport.hpp"
#include "test_support/private_namespaces.hpp"
#include "test_support/temp_dir.hpp"

extern char** environ;

namespace sorvane {
namespace {

using test_support::TempDir;

// Starts one helper process per test and stops it afterwards. Client and helper share nothing but
// the socket path; the tests judge the outcome by the client's answers and the text of the scratch
// hosts file.
class RealHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path binary = SORVANE_HELPER_BINARY;
    if (binary.empty() || !std::filesystem::exists(binary)) GTEST_SKIP() << "sorvane-helper is not built";
    // Root is checked first, as entering the namespace is tried only then. It must happen before
    // the spawn, because the child inherits the namespace.
    if (::geteuid() != 0 || !test_support::enter_private_network()) GTEST_SKIP() << "needs a private network namespace";
    std::ofstream(hosts) << "127.0.0.1 localhost\n::1 localhost\n";
    // This list is what lets the test's own user in; uid 65534, used in the last test, is not on
    // it.
    std::ofstream(dir.path() / "allowed-users") << ::getuid() << "\n";
    std::vector<std::string> args = {binary.string(),   "run",
                                     "--hosts",         hosts.string(),
                                     "--socket",        socket.string(),
                                     "--state-dir",     (dir.path() / "state").string(),
                                     "--log",           (dir.path() / "helper.log").string(),
                                     "--allowed-users", (dir.path() / "allowed-users").string(),
                                     "--policy-root",   (dir.path() / "policy-root").string(),
                                     "--no-listener"};
    std::filesystem::create_directories(dir.path() / "state");
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until the spawn is
    // done.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Its own log file says what it did; its stderr would only repeat it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    // Waits up to 100 times 50 ms, about 5 s, for the first answered ping.
    for (int i = 0; i < 100 && !client.helper_ping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(client.helper_ping()) << "the helper did not come up";
  }
  void TearDown() override {
    // Also reached when SetUp skipped before the spawn. With pid 0, kill would signal the test's
    // whole process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waiting here makes sure the helper has ended before its scratch folder goes away with the
    // fixture.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::string hosts_text() const { return dir.read(hosts); }

  TempDir dir;
  std::filesystem::path hosts = dir.path() / "hosts";
  std::filesystem::path socket = dir.path() / "helper.sock";
  HelperSocketTransport transport{{socket}};
  HelperClient client{transport};
  pid_t pid_ = 0;
};

TEST_F(RealHelper, SyncPutsTheListIntoTheHostsFileAndAnEmptyListTakesItOut) {
  EXPECT_EQ(sync_rules(client, {"news.example", "Video.example"}), std::nullopt);
  const std::string blocking = hosts_text();
  EXPECT_TRUE(blocking.starts_with("127.0.0.1 localhost\n::1 localhost\n")) << blocking;
  // Names are written in lower case, with their www form and for both address families:
  // "Video.example" is looked for as "video.example".
  for (const char* line :
       {"# BEGIN sorvane-helper", "127.83.86.1 news.example www.news.example",
        "::ffff:127.83.86.1 news.example www.news.example", "127.83.86.1 video.example", "# END sorvane-helper"})
    EXPECT_NE(blocking.find(line), std::string::npos) << line << " missing in\n" << blocking;

  const auto attempts = client.helper_blocked_attempts();
  ASSERT_TRUE(std::holds_alternative<Json>(attempts));
  EXPECT_EQ(std::get<Json>(attempts), Json::array());
  EXPECT_EQ(client.helper_clear_attempts(), std::nullopt);

  EXPECT_EQ(sync_rules(client, {}), std::nullopt);
  // Taking the block out must restore the first text exactly, with no blank line or marker left.
  EXPECT_EQ(hosts_text(), "127.0.0.1 localhost\n::1 localhost\n");
}

TEST_F(RealHelper, ARefusedListComesBackAsTheHelpersMessageAndChangesNothing) {
  ASSERT_EQ(sync_rules(client, {"news.example"}), std::nullopt);
  const std::string before = hosts_text();
  // One bad name refuses the whole list: "ok.example" must not reach the hosts file either.
  const auto failure = sync_rules(client, {"ok.example", "bad name.example"});
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->starts_with("BlockerError(\"")) << *failure;
  EXPECT_NE(failure->find("bad name.example"), std::string::npos) << *failure;
  EXPECT_EQ(hosts_text(), before);
}

// The helper answers a user it does not allow at once and closes without
// reading; a request too big to be sent whole before that still gets the
// helper's own message rather than "unreachable".
TEST_F(RealHelper, AUserTheHelperRefusesGetsItsMessage) {
  // Each name has 208 characters, so the request is over 832,000 bytes, too much to be sent in one
  // go.
  std::vector<std::string> domains(4000, std::string(200, 'a') + ".example");
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));  // the socket, reached by nobody
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The change of user cannot be undone, so it happens in a child, which sends its result back
  // through the pipe.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group goes first: once the user is no longer root, the group could not be changed.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    const auto failure = client.helper_set_rules(domains, true);
    const std::string text = failure ? failure->debug() : "no failure";
    [[maybe_unused]] const auto written = ::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  // Reading ends only when every write end is closed, which is why the parent closes its own
  // above. A child that fails early leaves the text empty, and the comparison fails.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(text, R"(BlockerError("uid 65534 may not use the Sorvane helper; nothing was changed"))");
}

}  // namespace
}  // namespace sorvane
