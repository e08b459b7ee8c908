// The real sorvane-helper process, started with scratch paths (hosts file,
// socket, state directory, log, allowed users) on its command line, in a
// network namespace of the test's own (the helper sets firewall rules and
// listens on the blocking address there).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "block_address.hpp"
#include "files.hpp"
#include "hosts_section.hpp"
#include "protocol.hpp"
#include "test_support/private_namespaces.hpp"

namespace sorvane::helper {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Used as both uid and gid. The log checks spell out "uid 65534", so they have to change together
// with this number.
constexpr uid_t kNobody = 65534;
// A tab, a comment line and an IPv6 entry, so that whole-text comparisons show whether the helper
// kept the user's own lines byte for byte.
const std::string kBaseHosts = "127.0.0.1\tlocalhost\n# kept as it is\n::1 localhost ip6-localhost\n";

// Only the inner optional falls back to empty text; the outer value() is taken unchecked.
std::string read_text(const std::string& path) { return read_file(path).value().value_or(""); }

// Truncates and rewrites the same inode, unlike replace_file_atomically. The temporary stream is
// closed at the end of the statement, so the text is in the file on return.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

// One connection to the helper.
class Connection {
 public:
  // A failed connect is kept in connected_ and fails no test by itself, because start() makes
  // connections in a loop until one succeeds.
  explicit Connection(const std::string& socket_path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy() adds no terminator. The zero-initialised struct supplies it, as at most size - 1
    // bytes are written.
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Bounds each recv to 5 seconds, so a helper that stays silent makes read_line() return
    // nothing instead of hanging the test.
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }

  // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into a
  // false result, where SIGPIPE would end the whole test process.
  bool send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The next answer line, or nothing when the helper closed or went silent.
  std::optional<std::string> read_line() {
    // One recv may bring part of a line or several lines. What follows the newline stays in
    // pending_ for the next call: after "a\nb", this call returns "a" and "b" waits for its own
    // newline.
    for (;;) {
      const auto newline = pending_.find('\n');
      if (newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // dump() without indentation escapes newlines inside strings, so any body goes out as exactly
  // one line.
  json request(const json& body) { return request_line(body.dump()); }

  // The answer is read even when the send failed: a refused peer is answered
  // and closed at once, maybe before the request is sent.
  json request_line(const std::string& line) {
    send_raw(line + "\n");
    const auto answer = read_line();
    // No answer gives a null value, and an answer that is not JSON gives a discarded one, since
    // parse is told not to throw. Comparing ["ok"] of a null answer with true then fails the check
    // without an exception.
    return answer ? json::parse(*answer, nullptr, false) : json();
  }

  // True when the helper closed this connection (recv gives 0 / reset).
  bool closed_by_peer() {
    // Reads the socket directly and ignores pending_, so the expected answer has to be read first.
    // A byte that does arrive is lost and gives false, and so does the 5 second time-out.
    char byte;
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  // Bytes received but not yet returned by read_line().
  std::string pending_;
};

// Names are passed on as given, with upper case and duplicates, because cleaning them up is the
// helper's work and is checked through its answers.
json set_rules(std::vector<std::string> domains, bool active = true) {
  return {{"v", 1}, {"op", "set_rules"}, {"domains", domains}, {"active", active}};
}
const json kPing = {{"v", 1}, {"op", "ping"}};

// An answer without "ok" counts as ok here. The bracketed text equals none of the expected codes,
// so a comparison with one fails and prints the whole answer.
std::string error_code(const json& answer) {
  if (!answer.is_object() || answer.value("ok", true)) return "(ok or no answer: " + answer.dump() + ")";
  return answer["error"].value("code", "");
}

// Checks at once and then every 20 ms. The condition may run many times, and callers use that to
// refresh a variable they captured, which holds the last value seen when this returns.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last try, for a condition that became true during the final sleep.
  return condition();
}

// Gives each test a scratch directory, a network namespace and at most one helper process at a
// time. A test calls start() itself, and may stop and start again on the same files to see what
// survives.
class HelperProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns before dir_ is set and the test body does not run, but TearDown still does.
    // pid_ is -1 then, so stop() has nothing to signal.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the helper runs in a private network namespace";
    if (!test_support::enter_private_network()) GTEST_SKIP() << "cannot create a network namespace here";
    // mkdtemp replaces the X characters inside this string's own buffer, so the string cannot be
    // const and holds the real directory name afterwards.
    std::string pattern = (fs::temp_directory_path() / "sorvane-helper-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);  // a second uid reaches the socket through it
    // Of these paths only the hosts file is created here. A test that wants an allowed user writes
    // allowed_ itself, and without that just root is served.
    hosts_ = dir_ + "/hosts";
    socket_ = dir_ + "/helper.sock";
    state_ = dir_ + "/state";
    log_ = dir_ + "/helper.log";
    allowed_ = dir_ + "/allowed-users";
    write_text(hosts_, kBaseHosts);
  }

  void TearDown() override {
    // Kills and reaps the helper first, so that nothing is still writing when the log is printed
    // and the directory removed.
    stop(SIGKILL);
    if (HasFailure()) std::cerr << "--- helper log\n" << read_text(log_);
    fs::remove_all(dir_);
  }

  // By default the helper runs without its listener; tests that need it pass an empty `extra`.
  // `prefix` goes in front of the binary for a wrapper that starts it, and its first word must be
  // a full path because execv does not search PATH.
  void start(int client_timeout_ms = 10'000, std::vector<std::string> extra = {"--no-listener"},
             std::vector<std::string> prefix = {}) {
    std::vector<std::string> args = prefix;
    args.insert(args.end(), {SORVANE_HELPER_BINARY, "run", "--hosts", hosts_, "--socket", socket_, "--state-dir",
                             state_, "--log", log_, "--allowed-users", allowed_, "--policy-root", dir_ + "/policy-root",
                             "--client-timeout-ms", std::to_string(client_timeout_ms)});
    args.insert(args.end(), extra.begin(), extra.end());
    // The pointers refer into the strings of `args`, which must not be changed or resized from
    // here on. The list is built before the fork, which leaves the child nothing to do but exec.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // Waits until the socket takes a connection, so callers can connect right after start(). A
    // failed assertion leaves only this method, not the test that called it.
    ASSERT_TRUE(eventually([&] { return Connection(socket_).connected(); })) << "the helper did not start";
  }

  // The helper's exit status (or -signal).
  int stop(int signal = SIGTERM) {
    // Makes a second stop() harmless, as when TearDown follows a test that already stopped the
    // helper.
    if (pid_ <= 0) return 0;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Once reaped, the number may be given to another process, so it must not be signalled again.
    pid_ = -1;
    // A helper that handles SIGTERM and returns normally gives 0, while one ended by SIGKILL gives
    // -9.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  // Runs `body` in a child process as uid/gid nobody; its exit status.
  int as_nobody(const std::function<bool()>& body) {
    // The switch of user happens in a child because it cannot be undone, and the test process has
    // to stay root. The result is 0 when the body returned true, 1 for false, 3 when the ids could
    // not be changed and 100 when the child died of a signal.
    const pid_t child = ::fork();
    if (child == 0) {
      // The group goes first: once the uid is no longer 0, the process may not change its gid.
      if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(3);
      ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  }

  std::string dir_, hosts_, socket_, state_, log_, allowed_;
  pid_t pid_ = -1;
};

TEST_F(HelperProcessTest, PingSetRulesAndRemovalOnOneConnection) {
  ::chmod(hosts_.c_str(), 0604);
  // An owner and a mode that the helper would not pick by itself, so the checks after the rewrite
  // show that both were carried over from the old file.
  ASSERT_EQ(::chown(hosts_.c_str(), 1234, 5678), 0);
  start();
  Connection client(socket_);
  json ping = client.request(kPing);
  // Compares the whole object, so an added or missing field fails too. The listener reads "off"
  // because start() passes --no-listener by default.
  EXPECT_EQ(ping,
            json::parse(R"({"v":1,"ok":true,"result":{"protocol":1,"version":")" + std::string(SORVANE_VERSION_TEXT) +
                        R"(","blocking":false,"domains":0,"listener":{"http":"off","https":"off"}}})"));

  // Example.COM and example.com are the same name once lower-cased, so three entries leave two in
  // the file and in the ping count.
  EXPECT_EQ(client.request(set_rules({"Example.COM", "b.org", "example.com"})),
            json::parse(R"({"v":1,"ok":true,"result":null})"));
  EXPECT_EQ(read_text(hosts_), kBaseHosts + render_section({"example.com", "b.org"}));
  struct stat info {};
  ASSERT_EQ(::stat(hosts_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  EXPECT_EQ(info.st_uid, 1234u);
  EXPECT_EQ(info.st_gid, 5678u);

  ping = client.request(kPing);
  EXPECT_EQ(ping["result"]["blocking"], true);
  EXPECT_EQ(ping["result"]["domains"], 2);

  // The same list again writes nothing.
  const ino_t inode = info.st_ino;
  EXPECT_EQ(client.request(set_rules({"example.com", "b.org"}))["ok"], true);
  ASSERT_EQ(::stat(hosts_.c_str(), &info), 0);
  // A new file renamed into place would have another inode, because the old one still exists while
  // the new one is written.
  EXPECT_EQ(info.st_ino, inode);

  // Off, and an empty list, both give the file back as it was.
  EXPECT_EQ(client.request(set_rules({"example.com"}, false))["ok"], true);
  EXPECT_EQ(read_text(hosts_), kBaseHosts);
  EXPECT_EQ(client.request(kPing)["result"]["blocking"], false);
  EXPECT_EQ(client.request(set_rules({"x.net"}))["ok"], true);
  EXPECT_EQ(client.request(set_rules({}))["ok"], true);
  EXPECT_EQ(read_text(hosts_), kBaseHosts);
  const std::string log = read_text(log_);
  EXPECT_NE(log.find("hosts section written (2 domains)"), std::string::npos);
  EXPECT_NE(log.find("hosts section removed"), std::string::npos);
}

TEST_F(HelperProcessTest, BadRequestsGetAClearErrorAndChangeNothing) {
  start();
  Connection client(socket_);
  // Sets a rule first, so that "changes nothing" is checked against a file with a section in it
  // and a list that could be lost.
  ASSERT_EQ(client.request(set_rules({"kept.com"}))["ok"], true);
  const std::string before = read_text(hosts_);
  struct Case {
    std::string line;
    std::string code;
  };
  // Both set_rules cases begin with a good name, which must not reach the file either: a list is
  // refused as a whole. In the raw string \n is the JSON escape, so the request stays one line and
  // the newline appears only in the decoded name.
  for (const Case& c :
       {Case{"this is not json", "bad_request"}, Case{"[1,2,3]", "bad_request"},
        Case{R"({"v":1,"op":"format_disk"})", "unknown_op"}, Case{R"({"v":9,"op":"ping"})", "unsupported_version"},
        Case{R"({"v":1,"op":"set_rules","domains":["ok.com","evil.com\n0.0.0.0 bank.com"],"active":true})",
             "invalid_domain"},
        Case{R"({"v":1,"op":"set_rules","domains":["ok.com",{}],"active":true})", "bad_request"}}) {
    EXPECT_EQ(error_code(client.request_line(c.line)), c.code) << c.line;
  }
  EXPECT_EQ(read_text(hosts_), before);
  EXPECT_EQ(client.request(kPing)["result"]["domains"], 1);  // the connection still serves
}

TEST_F(HelperProcessTest, AnOversizeLineIsRefusedAndClosedWhileOthersAreServed) {
  start();
  Connection big(socket_);
  // There is no newline in these bytes, so the helper has to answer on length alone and cannot
  // wait for the line to end.
  ASSERT_TRUE(big.send_raw(std::string(kMaxLineBytes + 10, 'x')));
  const auto answer = big.read_line();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(error_code(json::parse(*answer)), "too_large");
  EXPECT_TRUE(big.closed_by_peer());
  // A new connection, to show that just the oversize one was dropped.
  EXPECT_EQ(Connection(socket_).request(kPing)["ok"], true);
}

TEST_F(HelperProcessTest, ASlowOrSilentClientNeverHoldsUpAnotherAndIsTimedOut) {
  // Short enough to run out within the loop below: 7 rounds of 300 ms take 2100 ms, against a
  // limit of 1500.
  start(/*client_timeout_ms=*/1500);
  Connection slow(socket_);
  Connection silent(socket_);
  ASSERT_TRUE(slow.send_raw(R"({"v":1,"op":"pi)"));  // never finished
  const auto started = std::chrono::steady_clock::now();
  Connection other(socket_);
  EXPECT_EQ(other.request(kPing)["ok"], true);
  // Less than the 1.5 second time-out, so an answer that had to wait for the unfinished request to
  // expire would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // Trickling bytes does not keep a connection open without a whole request;
  // answered requests do.
  for (int i = 0; i < 7; ++i) {
    // Each pause is far below the limit. If every byte restarted the clock, `slow` would still be
    // open after the loop. `other` outlives the limit too, but gets a whole request answered each
    // round.
    std::this_thread::sleep_for(300ms);
    slow.send_raw(" ");
    EXPECT_EQ(other.request(kPing)["ok"], true);
  }
  EXPECT_TRUE(slow.closed_by_peer());
  EXPECT_TRUE(silent.closed_by_peer());
}

TEST_F(HelperProcessTest, AnotherUidIsRefusedUntilItIsAllowed) {
  start();
  ASSERT_EQ(Connection(socket_).request(set_rules({"kept.com"}))["ok"], true);
  const std::string before = read_text(hosts_);
  // Returns the child's exit status, so 0 means the answer was the expected one. An empty code
  // stands for an answer with ok true. The connection is opened inside the child, after the
  // switch, so that it belongs to nobody and not to root.
  const auto try_as_nobody = [&](const json& request, const std::string& expected_code) {
    return as_nobody([&] {
      Connection client(socket_);
      const json answer = client.request(request);
      return expected_code.empty() ? answer.value("ok", false) : error_code(answer) == expected_code;
    });
  };
  EXPECT_EQ(try_as_nobody(set_rules({"other.com"}), "not_allowed"), 0);
  EXPECT_EQ(try_as_nobody(kPing, "not_allowed"), 0);
  EXPECT_EQ(read_text(hosts_), before);
  EXPECT_NE(read_text(log_).find("refused a client: uid 65534"), std::string::npos);

  // Written while the helper runs, with no signal or restart, so the next client must be judged by
  // the new content. It also covers a comment line and a second uid.
  write_text(allowed_, "# the user who installed Sorvane\n1000\n65534\n");
  EXPECT_EQ(try_as_nobody(set_rules({"other.com"}), ""), 0);
  // The new user's name is added to root's; kept.com stays although their list does not have it.
  EXPECT_EQ(read_text(hosts_), kBaseHosts + render_section({"kept.com", "other.com"}));
}

TEST_F(HelperProcessTest, ARestartedHelperKeepsItsListAndPutsItBack) {
  start();
  ASSERT_EQ(Connection(socket_).request(set_rules({"a.com", "b.com"}))["ok"], true);
  // A rotated log is reopened on SIGHUP, and the helper goes on.
  fs::rename(log_, log_ + ".1");
  ::kill(pid_, SIGHUP);
  // The old log now has another name, so the message can be found at this path only once the
  // helper has made a new file there.
  EXPECT_TRUE(eventually([&] { return read_text(log_).find("log reopened") != std::string::npos; }));
  // Zero means the helper handled the signal and left by itself; dying of it would give -15.
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_FALSE(fs::exists(socket_));
  const std::string blocked = kBaseHosts + render_section({"a.com", "b.com"});
  EXPECT_EQ(read_text(hosts_), blocked);  // stopping does not lift the block

  write_text(hosts_, kBaseHosts);  // edited away while the helper was down
  start();
  // Read without polling: the section must be back by the time the socket takes connections. No
  // set_rules went to this second process, so the names can come only from what the first one
  // stored.
  EXPECT_EQ(read_text(hosts_), blocked);
  const json ping = Connection(socket_).request(kPing);
  EXPECT_EQ(ping["result"]["blocking"], true);
  EXPECT_EQ(ping["result"]["domains"], 2);
}

TEST_F(HelperProcessTest, ASectionEditedAwayIsPutBack) {
  start();
  ASSERT_EQ(Connection(socket_).request(set_rules({"a.com"}))["ok"], true);
  const std::string blocked = kBaseHosts + render_section({"a.com"});
  // Replaced by rename, as editors do, then rewritten in place.
  const std::string edited = kBaseHosts + "10.1.1.1 nas\n";
  // Renaming puts a new inode at the path, which a watch on the old file alone would miss. The
  // later write_text keeps the inode, so the two edits cover both ways of changing the file.
  ASSERT_EQ(replace_file_atomically(hosts_, edited, FileMode{}), std::nullopt);
  // The expected text keeps the added nas line: the section is put back into the user's edited
  // file, not the earlier content restored.
  EXPECT_TRUE(eventually([&] { return read_text(hosts_) == edited + render_section({"a.com"}); })) << read_text(hosts_);
  write_text(hosts_, edited);
  EXPECT_TRUE(eventually([&] { return read_text(hosts_) == edited + render_section({"a.com"}); })) << read_text(hosts_);
  EXPECT_NE(read_text(log_).find("no longer matches the rules"), std::string::npos);
  // Once blocking is off, nothing is put back.
  ASSERT_EQ(Connection(socket_).request(set_rules({"a.com"}, false))["ok"], true);
  write_text(hosts_, edited);
  // Something that must not happen cannot be polled for, so this leaves time for a wrong repair to
  // show. The earlier repairs were waited for with eventually() instead.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(read_text(hosts_), edited);
}

TEST_F(HelperProcessTest, SigkillDuringABurstOfRewritesNeverLeavesATornFile) {
  std::vector<std::string> small, large;
  for (int i = 0; i < 20; ++i) small.push_back("small-" + std::to_string(i) + ".example");
  for (int i = 0; i < 3000; ++i) large.push_back("large-" + std::to_string(i) + ".example.org");
  // The complete texts a reader may see. Any other content, such as a section cut off halfway,
  // counts as torn.
  const std::set<std::string> whole = {kBaseHosts, kBaseHosts + render_section(small),
                                       kBaseHosts + render_section(large)};
  // A fixed seed gives the same series of delays on every run, though the exact moment of the kill
  // still depends on scheduling.
  std::mt19937 random(42);
  // Counts the files that a rewrite prepares next to the hosts file before they take its place,
  // recognised by the start of their name.
  const auto temporaries = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir_))
      count += entry.path().filename().string().starts_with(".hosts.sorvane-");
    return count;
  };
  for (int round = 0; round < 12; ++round) {
    start();
    // A write cut short by the last SIGKILL leaves a temporary file, which the next start removes.
    EXPECT_EQ(temporaries(), 0) << "round " << round;
    std::atomic<bool> done = false;
    // The reader only counts; the checks are made on the main thread after it has been joined.
    std::atomic<int> torn_reads = 0;
    std::thread reader([&] {
      while (!done) {
        if (!whole.contains(read_text(hosts_))) ++torn_reads;
      }
    });
    std::thread writer([&] {
      Connection client(socket_);
      for (int i = 0; !done; ++i) {
        if (client.request(set_rules(i % 2 ? large : small)).is_discarded()) break;
      }
    });
    // Between 50 and 199 ms, so that the kills land at different points of the rewriting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 150));
    // Also shows that the helper was still running: had it crashed earlier, the status would be a
    // different one.
    EXPECT_EQ(stop(SIGKILL), -SIGKILL);
    // Set before the joins, since both loops run until they see it. The threads use locals of this
    // round by reference, so they must end before the round does, and the next start() then forks
    // with no other thread running.
    done = true;
    writer.join();
    reader.join();
    EXPECT_EQ(torn_reads, 0) << "round " << round;
    EXPECT_TRUE(whole.contains(read_text(hosts_))) << "round " << round;
  }
}

TEST_F(HelperProcessTest, AttemptRecordsAreReturnedClearedAndKept) {
  // The helper has not run yet, so the directory is made here. Writing the records straight to the
  // file gives known counts and times without any listener.
  fs::create_directories(state_);
  write_text(state_ + "/attempts.json", R"({"version":1,"attempts":[{"domain":"b.com","count":3,"last_at":1797400000},)"
                                        R"({"domain":"a.com","count":1,"last_at":1797400100}]})");
  start();
  Connection client(socket_);
  // b.com comes first although a.com is later in time and earlier in the alphabet: the order of
  // the file is kept.
  EXPECT_EQ(client.request({{"v", 1}, {"op", "blocked_attempts"}}),
            json::parse(R"({"v":1,"ok":true,"result":[{"domain":"b.com","count":3,"last_at":1797400000},
                                                       {"domain":"a.com","count":1,"last_at":1797400100}]})"));
  EXPECT_EQ(client.request({{"v", 1}, {"op", "clear_attempts"}}), json::parse(R"({"v":1,"ok":true,"result":null})"));
  EXPECT_EQ(client.request({{"v", 1}, {"op", "blocked_attempts"}})["result"], json::array());
  stop();
  start();
  // Had clearing changed only the memory of the first process, the records written at the top
  // would be back after the restart.
  EXPECT_EQ(Connection(socket_).request({{"v", 1}, {"op", "blocked_attempts"}})["result"], json::array());
}

// ---- The blocking address, the attempt listener and what other users can do.

// A child process running `body` as uid/gid nobody. The body writes what it
// saw to its report descriptor, one line each, and may call `hold` to keep
// what it opened until the test ends.
class AsNobody {
 public:
  using Body = std::function<void(int report_fd, const std::function<void()>& hold)>;

  // Uses two pipes: `report` carries lines from the child to the test, and `hold` carries nothing
  // but its closing. Each side closes the ends it does not use, so that the end of the other side
  // can be noticed.
  explicit AsNobody(const Body& body) {
    int report[2];
    int hold[2];
    if (::pipe(report) != 0 || ::pipe(hold) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(hold[1]);
      if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(3);
      // The test never writes to this pipe. The read returns when the destructor closes the last
      // write end, which is why the child must have closed its own copy first.
      body(report[1], [&] {
        char byte;
        [[maybe_unused]] const auto got = ::read(hold[0], &byte, 1);  // until the test lets go
      });
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    report_fd_ = report[0];
    hold_fd_ = hold[1];
  }
  ~AsNobody() {
    ::close(hold_fd_);
    ::close(report_fd_);
    // Comes after hold_fd_ is closed. The other way round, a body waiting in hold() would never
    // end and this wait would block forever.
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // The body's next line (empty once it ended).
  std::string line() {
    // Reads one byte at a time because there is no buffer to keep the start of the next line in.
    // It blocks until the child writes a line or ends, which lets tests use a line as a signal
    // that the child has got that far.
    std::string text;
    char c;
    while (::read(report_fd_, &c, 1) == 1 && c != '\n') text.push_back(c);
    return text;
  }

 private:
  pid_t pid_ = -1;
  int report_fd_ = -1;
  int hold_fd_ = -1;
};

// The caller supplies the newline that AsNobody::line() waits for.
void say(int fd, const std::string& text) { [[maybe_unused]] const auto n = ::write(fd, text.data(), text.size()); }

// Takes the port in host byte order. The address must be a dotted IPv4 number, as names are not
// resolved here.
sockaddr_in ipv4(const std::string& address, std::uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &result.sin_addr);
  return result;
}

// A connected TCP socket with 5 s time-outs, or -1 (errno set).
int tcp_connect(const sockaddr* address, socklen_t length) {
  const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // On Linux the send time-out limits connect as well, so silently dropped packets end in a
  // failure after 5 seconds.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, address, length) == 0) return fd;
  // close() may overwrite errno, and callers tell a refused connection from other failures by it.
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

int tcp_connect(const std::string& address, std::uint16_t port) {
  const sockaddr_in target = ipv4(address, port);
  return tcp_connect(reinterpret_cast<const sockaddr*>(&target), sizeof target);
}

// What a server answers to one HTTP request naming `host` (empty when the
// connection failed or was reset before an answer).
std::string http_get(const std::string& address, std::uint16_t port, const std::string& host) {
  // Connects to the given address whatever `host` says; the name goes only into the Host header
  // and is not looked up.
  const int fd = tcp_connect(address, port);
  if (fd < 0) return {};
  // Asking for the connection to be closed lets the loop below end with the answer. A server that
  // kept it open would cost the 5 second receive time-out.
  const std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

const std::string kBlockPage = "<h1>blocked by Sorvane</h1>";
const std::string kAddress(kBlockAddress);
const json kBlockedAttempts = {{"v", 1}, {"op", "blocked_attempts"}};

// A listening socket on every IPv4 address, or -1 (errno set).
int listen_everywhere(std::uint16_t port) {
  // SO_REUSEADDR gets past connections left over from an earlier socket, but on Linux it does not
  // allow a second listener on a port that is in use. A result of -1 therefore still shows that
  // the port is taken.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in any = ipv4("0.0.0.0", port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 && ::listen(fd, 16) == 0) return fd;
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

// Whether a connection arrives at `fd` within `wait`.
bool accepts_within(int fd, std::chrono::milliseconds wait) {
  // Polling first keeps accept from blocking. poll ignores a negative descriptor, so a failed
  // listen gives false after the full wait.
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return false;
  const int accepted = ::accept(fd, nullptr, nullptr);
  if (accepted >= 0) ::close(accepted);
  return accepted >= 0;
}

// The port the helper's firewall table redirects `from` to, read with nft.
std::uint16_t redirect_target(std::uint16_t from) {
  FILE* nft = ::popen("nft list table ip sorvane_helper 2>/dev/null", "r");
  std::string text;
  char buffer[4096];
  for (std::size_t n; nft && (n = std::fread(buffer, 1, sizeof buffer, nft)) > 0;) text.append(buffer, n);
  if (nft) ::pclose(nft);
  // For port 80 this finds the text "tcp dport 80 dnat to", the blocking address and a colon. stoi
  // then reads the digits that follow and stops at the first other character. Without such a rule,
  // or without nft, the result is 0, which is no usable port.
  const std::string marker = "tcp dport " + std::to_string(from) + " dnat to " + kAddress + ":";
  const auto at = text.find(marker);
  return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(text.substr(at + marker.size())));
}

TEST_F(HelperProcessTest, TheListenerCountsAttemptsOnBlockedNamesOnly) {
  // The empty list takes away --no-listener, so the real listener runs here.
  start(10'000, {});
  Connection client(socket_);
  EXPECT_EQ(client.request(kPing)["result"]["listener"], json::parse(R"({"http":"idle","https":"idle"})"));
  ASSERT_EQ(client.request(set_rules({"a.example"}))["ok"], true);
  // The listener goes from idle to ok with the first blocked name, and the answer to set_rules
  // comes after that change.
  EXPECT_EQ(client.request(kPing)["result"]["listener"], json::parse(R"({"http":"ok","https":"ok"})"));
  EXPECT_NE(http_get(kAddress, 80, "WWW.A.example:80").find(kBlockPage), std::string::npos);
  // Gets no block page and must leave no record: the check below accepts exactly one record with a
  // count of 1.
  EXPECT_NE(http_get(kAddress, 80, "not-blocked.example").find("404"), std::string::npos);
  json records;
  // The page may arrive before the visit is recorded, so this polls. `records` keeps the last
  // answer for the checks that follow.
  EXPECT_TRUE(eventually([&] {
    records = client.request(kBlockedAttempts)["result"];
    return records.size() == 1 && records[0]["count"] == 1;
  })) << records;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["domain"], "a.example");
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // Both are seconds since the epoch; 5 seconds of difference allow for a slow run.
  EXPECT_NEAR(records[0]["last_at"].get<double>(), static_cast<double>(now.count()), 5.0);
  // Saved shortly after, so a restart keeps them.
  EXPECT_TRUE(eventually([&] { return read_text(state_ + "/attempts.json").find("a.example") != std::string::npos; }));
  // SIGKILL leaves no chance to save on the way out, so what the next process returns was already
  // on disk.
  stop(SIGKILL);
  start();
  EXPECT_EQ(Connection(socket_).request(kBlockedAttempts)["result"], records);
}

// A browser that refuses a blocked site itself (its block page) never reaches
// the listener; the program hands the visit over and it is counted with the
// listener's, for the caller only and only on a name its list blocks now.
TEST_F(HelperProcessTest, AVisitTheBrowserRefusedCountsLikeTheListenersAttempts) {
  // Nobody is allowed here so that the false it gets further down comes from its own empty list
  // and not from being refused as a client.
  write_text(allowed_, std::to_string(kNobody) + "\n");
  start(10'000, {});
  Connection client(socket_);
  const auto record = [&](const std::string& domain) {
    return client.request({{"v", 1}, {"op", "record_attempt"}, {"domain", domain}});
  };
  EXPECT_EQ(record("a.example")["result"], false) << "nothing is blocked yet";
  ASSERT_EQ(client.request(set_rules({"a.example"}))["ok"], true);
  EXPECT_EQ(http_get(kAddress, 80, "a.example").find(kBlockPage) != std::string::npos, true);
  json records;
  // Waits for the listener's visit to be recorded before more are added, so the total below has a
  // known start of 1.
  ASSERT_TRUE(eventually([&] {
    records = client.request(kBlockedAttempts)["result"];
    return records.size() == 1;
  })) << records;
  EXPECT_EQ(record("A.example")["result"], true);
  EXPECT_EQ(record("www.a.example")["result"], true);  // the list's www. twin, as the listener has it
  EXPECT_EQ(record("other.example")["result"], false);
  records = client.request(kBlockedAttempts)["result"];
  ASSERT_EQ(records.size(), 1u) << records;
  EXPECT_EQ(records[0]["domain"], "a.example");
  EXPECT_EQ(records[0]["count"], 3);

  // Another user cannot count on a name only root's list blocks.
  AsNobody other([&](int report, const auto&) {
    say(report,
        Connection(socket_).request({{"v", 1}, {"op", "record_attempt"}, {"domain", "a.example"}}).dump() + "\n");
  });
  EXPECT_EQ(json::parse(other.line())["result"], false);
  EXPECT_EQ(client.request(kBlockedAttempts)["result"], records);

  // Saved shortly after, so a restart keeps them.
  EXPECT_TRUE(
      eventually([&] { return read_text(state_ + "/attempts.json").find("\"count\":3") != std::string::npos; }));
  // As with the listener's own attempts, the kill rules out a save at exit.
  stop(SIGKILL);
  start();
  EXPECT_EQ(Connection(socket_).request(kBlockedAttempts)["result"], records);
}

TEST_F(HelperProcessTest, ABlockedNameLeadsNowhereButToTheHelperEvenWhenItIsDown) {
  // The helper edits the file this process resolves names with (in place:
  // a file mounted over another cannot be renamed over).
  ASSERT_TRUE(test_support::use_hosts_file(hosts_)) << "cannot make a mount namespace";
  // start() passes this path to the helper and read_text uses it too, so it has to be set before
  // both.
  hosts_ = "/etc/hosts";
  // Another local user listens on a port others use through a name they rely on.
  AsNobody attacker([](int report, const auto&) {
    const int fd = listen_everywhere(8080);
    say(report, fd >= 0 ? "listening\n" : "cannot listen\n");
    // Anything that arrives within a few seconds is an interception.
    say(report, accepts_within(fd, 4s) ? "intercepted\n" : "nothing arrived\n");
  });
  // Makes sure the other user's socket is open on 8080 before the helper starts and the
  // connections below are tried.
  ASSERT_EQ(attacker.line(), "listening");
  start(10'000, {});
  ASSERT_EQ(Connection(socket_).request(set_rules({"proxy.example"}))["ok"], true);

  addrinfo hints{};
  // Without a socket type, getaddrinfo would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  ASSERT_EQ(::getaddrinfo("proxy.example", "8080", &hints, &found), 0);
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    char text[INET6_ADDRSTRLEN] = "";
    const void* raw =
        address->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address->ai_addr)->sin6_addr);
    ::inet_ntop(address->ai_family, raw, text, sizeof text);
    // Every address the name resolves to is tried, IPv4 or IPv6, since one that led elsewhere
    // would be enough for a connection to go astray.
    EXPECT_TRUE(text == kAddress || text == std::string(kBlockAddressMapped)) << text;
    EXPECT_EQ(tcp_connect(address->ai_addr, address->ai_addrlen), -1) << "connected to " << text << ":8080";
    // Refused at once and not merely timed out, so a program using the name fails quickly.
    EXPECT_EQ(errno, ECONNREFUSED);
  }
  ::freeaddrinfo(found);
  // Blocks until the other user's 4 seconds are over, which covers the connections made above.
  EXPECT_EQ(attacker.line(), "nothing arrived");

  // The helper killed: its ports are free, the redirect and the guard stay.
  const std::uint16_t listener_port = redirect_target(80);
  ASSERT_NE(listener_port, 0) << "no redirect for port 80";
  stop(SIGKILL);
  AsNobody squatter([&](int report, const auto&) {
    // The listener's own copies go when it sees the helper gone.
    int fd = -1;
    // The port may stay taken for a moment after the kill, so binding is retried. The condition
    // stores the socket in `fd`, which is used afterwards.
    eventually([&] { return (fd = listen_everywhere(listener_port)) >= 0; });
    say(report, fd >= 0 ? "listening\n" : "cannot listen\n");
    say(report, accepts_within(fd, 4s) ? "intercepted\n" : "nothing arrived\n");
  });
  ASSERT_EQ(squatter.line(), "listening");
  // Port 80 is still redirected to the port the other user now holds, so an empty answer shows
  // that the guard stopped it. The next line tries that port directly.
  EXPECT_EQ(http_get(kAddress, 80, "proxy.example"), "");
  EXPECT_EQ(tcp_connect(kAddress, listener_port), -1);
  EXPECT_EQ(squatter.line(), "nothing arrived");
}

TEST_F(HelperProcessTest, EachAllowedUserHasTheirOwnListAndRecordsAndTheHostsFileTheUnion) {
  write_text(allowed_, std::to_string(kNobody) + "\n");
  start(10'000, {});
  Connection root(socket_);
  ASSERT_EQ(root.request(set_rules({"mine.example", "shared.example"}))["ok"], true);
  // The answers to requests sent as nobody, one line each.
  const auto nobody_does = [&](const std::vector<json>& requests) {
    AsNobody user([&](int report, const auto&) {
      Connection connection(socket_);
      for (const json& request : requests) say(report, connection.request(request).dump() + "\n");
    });
    std::string answers;
    for (std::size_t i = 0; i < requests.size(); ++i) answers += user.line() + "\n";
    return answers;
  };
  // The keys stand in alphabetical order because nlohmann::json sorts them when it writes an
  // object.
  EXPECT_EQ(nobody_does({set_rules({"theirs.example", "shared.example"})}), R"({"ok":true,"result":null,"v":1})"
                                                                            "\n");
  // shared.example is on both lists but appears once.
  EXPECT_EQ(read_text(hosts_), kBaseHosts + render_section({"mine.example", "shared.example", "theirs.example"}));
  // Counts the caller's own list, so it is 2 although the file now holds 3 names.
  EXPECT_EQ(root.request(kPing)["result"]["domains"], 2);

  // Attempts count for the user who made them, and only on their own list.
  EXPECT_NE(http_get(kAddress, 80, "mine.example").find(kBlockPage), std::string::npos);
  // The visits are made in a child so that the TCP connections belong to nobody's uid.
  AsNobody browser([&](int report, const auto&) {
    say(report, http_get(kAddress, 80, "theirs.example").find(kBlockPage) != std::string::npos ? "page\n" : "none\n");
    http_get(kAddress, 80, "mine.example");  // on root's list, not theirs: not theirs to count
    say(report, "done\n");
  });
  EXPECT_EQ(browser.line(), "page");
  // Both visits are over at this point, so a wrongly counted one would already be on its way to
  // root's records.
  EXPECT_EQ(browser.line(), "done");
  json mine;
  EXPECT_TRUE(eventually([&] {
    mine = root.request(kBlockedAttempts)["result"];
    return mine.size() == 1;
  })) << mine;
  EXPECT_EQ(mine[0]["domain"], "mine.example");
  EXPECT_EQ(mine[0]["count"], 1);
  std::this_thread::sleep_for(300ms);  // nothing more arrives for root
  EXPECT_EQ(root.request(kBlockedAttempts)["result"], mine);

  // Clearing and emptying their own list leaves root's alone.
  const std::string theirs = nobody_does({kBlockedAttempts, {{"v", 1}, {"op", "clear_attempts"}}, set_rules({})});
  // The first answer holds the visit to theirs.example, which shows that it was counted for
  // nobody. The next two requests then clear the records and empty the list.
  EXPECT_NE(theirs.find("theirs.example"), std::string::npos) << theirs;
  EXPECT_EQ(root.request(kBlockedAttempts)["result"], mine);
  // theirs.example goes, but shared.example stays because root's list still has it.
  EXPECT_EQ(read_text(hosts_), kBaseHosts + render_section({"mine.example", "shared.example"}));

  // A user no longer allowed no longer blocks anything.
  ASSERT_EQ(nobody_does({set_rules({"theirs.example"})}), R"({"ok":true,"result":null,"v":1})"
                                                          "\n");
  write_text(allowed_, "");
  // Root sends the list it already has, so theirs.example can leave the file only because nobody
  // is no longer allowed.
  ASSERT_EQ(root.request(set_rules({"mine.example", "shared.example"}))["ok"], true);
  EXPECT_EQ(read_text(hosts_), kBaseHosts + render_section({"mine.example", "shared.example"}));
}

TEST_F(HelperProcessTest, OneUserHoldingConnectionsNeverStarvesAnother) {
  write_text(allowed_, std::to_string(kNobody) + "\n");
  start(10'000, {});
  ASSERT_EQ(Connection(socket_).request(set_rules({"a.example"}))["ok"], true);
  // Idle connections to the helper's socket and to the blocking address.
  AsNobody hog([&](int report, const auto& hold) {
    // Connection can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 80; ++i) held.push_back(std::make_unique<Connection>(socket_));
    std::vector<int> idle;
    for (int i = 0; i < 80; ++i) idle.push_back(tcp_connect(kAddress, 80));
    say(report, "holding\n");
    // Keeps all the connections open until `hog` is destroyed at the end of the test, after root's
    // requests below.
    hold();
  });
  EXPECT_EQ(hog.line(), "holding");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Connection(socket_).request(kPing)["ok"], true);
  EXPECT_NE(http_get(kAddress, 80, "a.example").find(kBlockPage), std::string::npos);
  // Well under the 10 second client time-out, so waiting for the idle connections to expire would
  // fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(HelperProcessTest, ARefusedPeerIsAnsweredAndClosedUnreadAndLoggedAsACount) {
  start();
  AsNobody flood([&](int report, const auto&) {
    // Answered at once without sending anything, and never read.
    Connection held(socket_);
    // Nothing has been sent yet, so the refusal must rest on who connected and not on a request.
    const auto answer = held.read_line();
    say(report, answer ? error_code(json::parse(*answer)) + "\n" : "no answer\n");
    say(report, held.closed_by_peer() ? "closed\n" : "open\n");
    // Sending into a connection the helper has closed has to fail; "taken" would mean that it
    // still accepted bytes.
    say(report, held.send_raw(std::string(1024 * 1024, 'x')) ? "taken\n" : "refused\n");
    for (int i = 0; i < 300; ++i) Connection(socket_).send_raw("{}\n");
    say(report, "done\n");
  });
  EXPECT_EQ(flood.line(), "not_allowed");
  EXPECT_EQ(flood.line(), "closed");
  EXPECT_EQ(flood.line(), "refused");
  EXPECT_EQ(flood.line(), "done");
  EXPECT_EQ(Connection(socket_).request(kPing)["ok"], true);
  std::size_t lines = 0;
  const std::string log = read_text(log_);
  // Moving one character past the start of a match is enough to find the next one. More than 300
  // refusals of the same uid must leave this text in the log once.
  for (std::size_t at = 0; (at = log.find("refused a client: uid 65534", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << log;
}

TEST_F(HelperProcessTest, MoreSitesThanTheCapAreRefusedWithAClearError) {
  start();
  std::vector<std::string> domains;
  // Exactly the limit, which must still be accepted. One name more is refused.
  for (std::size_t i = 0; i < kMaxDomains; ++i) domains.push_back("site-" + std::to_string(i) + ".example");
  Connection client(socket_);
  ASSERT_EQ(client.request(set_rules(domains))["ok"], true);
  const std::string full = read_text(hosts_);
  domains.push_back("one-more.example");
  const json answer = client.request(set_rules(domains));
  EXPECT_EQ(error_code(answer), "too_large");
  // The numbers are written out, so this text has to change together with kMaxDomains.
  EXPECT_EQ(answer["error"]["message"], "at most 1000 sites can be blocked at once; this list has 1001");
  // The longer list is refused whole and not cut to its first 1000 names.
  EXPECT_EQ(read_text(hosts_), full);
}

TEST_F(HelperProcessTest, TheListenerGivesWayToAUsersOwnWebServer) {
  start(10'000, {});
  // Nothing blocked: ports 80 and 443 are free for anyone.
  for (const int port : {80, 443}) {
    // The helper is already running here, so a listener that took the ports before anything was
    // blocked would make this fail.
    const int fd = listen_everywhere(static_cast<std::uint16_t>(port));
    EXPECT_GE(fd, 0) << "port " << port << ": " << std::strerror(errno);
    ::close(fd);
  }
  // A server already on port 80 keeps it while sites are blocked, and one can
  // start on 443 meanwhile; blocked names still reach the helper.
  const int server = listen_everywhere(80);
  ASSERT_GE(server, 0);
  ASSERT_EQ(Connection(socket_).request(set_rules({"a.example"}))["ok"], true);
  // The blocked name is set by now, so the helper's listener must be working without holding port
  // 443 itself.
  const int late_server = listen_everywhere(443);
  EXPECT_GE(late_server, 0) << std::strerror(errno);
  const int own = tcp_connect("127.0.0.1", 80);
  EXPECT_GE(own, 0);
  // The kernel completes a connect before the server accepts it, so only this shows that the
  // connection reached the user's own server and was not redirected to the helper.
  EXPECT_TRUE(accepts_within(server, 2s));
  EXPECT_NE(http_get(kAddress, 80, "a.example").find(kBlockPage), std::string::npos);
  EXPECT_EQ(Connection(socket_).request(kPing)["result"]["listener"], json::parse(R"({"http":"ok","https":"ok"})"));
  for (const int fd : {server, late_server, own}) ::close(fd);
}

TEST_F(HelperProcessTest, WithoutItsFirewallRuleTheHelperBlocksNothing) {
  // Without CAP_NET_ADMIN the guard cannot be set: no name may lead to the
  // blocking address then.
  start(10'000, {}, {"/usr/bin/setpriv", "--bounding-set=-net_admin", "--"});
  Connection client(socket_);
  // The wrapper removes the capability before the helper starts, so even as root it cannot set its
  // rules.
  const json answer = client.request(set_rules({"a.example"}));
  EXPECT_EQ(error_code(answer), "internal");
  EXPECT_NE(answer["error"]["message"].get<std::string>().find("cannot block: "), std::string::npos) << answer;
  // The names must not have been written ahead of the firewall rules, or they would now lead to an
  // address without a guard.
  EXPECT_EQ(read_text(hosts_), kBaseHosts);
  EXPECT_NE(client.request(kPing)["result"]["listener"]["http"].get<std::string>().find("firewall"), std::string::npos);
}

// The capabilities the unit leaves the helper are all it needs.
TEST_F(HelperProcessTest, TheUnitsCapabilitiesAreEnough) {
  const std::string unit = read_text(SORVANE_HELPER_UNIT);
  // The newline in front makes the setting start a line, so one that is commented out does not
  // match.
  const auto at = unit.find("\nCapabilityBoundingSet=");
  ASSERT_NE(at, std::string::npos);
  // The searched text is 23 characters long with its newline, so the value starts at at + 23. The
  // search for its end begins at at + 1 to step over that first newline.
  std::istringstream names(unit.substr(at + 23, unit.find('\n', at + 1) - at - 23));
  // Starts from none and adds back what the unit names: "CAP_NET_ADMIN CAP_CHOWN" would become
  // "--bounding-set=-all,+net_admin,+chown" once lower-cased.
  std::string bounding = "--bounding-set=-all";
  for (std::string name; names >> name;) bounding += ",+" + name.substr(4);  // CAP_NET_ADMIN -> net_admin
  for (char& c : bounding) c = static_cast<char>(std::tolower(c));
  start(10'000, {}, {"/usr/bin/setpriv", bounding, "--"});
  Connection client(socket_);
  ASSERT_EQ(client.request(set_rules({"a.example"}))["ok"], true) << bounding;
  // From here the test goes through writing the file, answering on the blocking address, recording
  // the visit and lifting the block, so a capability missing from the unit shows up at the step
  // that needs it.
  EXPECT_EQ(read_text(hosts_), kBaseHosts + render_section({"a.example"}));
  EXPECT_NE(http_get(kAddress, 80, "a.example").find(kBlockPage), std::string::npos);
  EXPECT_TRUE(eventually([&] { return client.request(kBlockedAttempts)["result"].size() == 1; }));
  ASSERT_EQ(client.request(set_rules({}))["ok"], true);
  EXPECT_EQ(read_text(hosts_), kBaseHosts);
}

TEST_F(HelperProcessTest, RemoveSectionGivesTheHostsFileBack) {
  // A line after the section, so removing it has to cut from the middle and not just shorten the
  // file.
  write_text(hosts_, kBaseHosts + render_section({"a.com"}) + "10.0.0.2 after\n");
  // The command is run on its own with no helper process started, and it edits the file directly.
  const std::string command = std::string(SORVANE_HELPER_BINARY) + " remove-section --hosts " + hosts_ +
                              " --state-dir " + state_ + " --policy-root " + dir_ + "/policy-root 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_text(hosts_), kBaseHosts + "10.0.0.2 after\n");
  EXPECT_EQ(std::system(command.c_str()), 0);  // nothing left to remove is fine
  EXPECT_EQ(read_text(hosts_), kBaseHosts + "10.0.0.2 after\n");
}

}  // namespace
}  // namespace sorvane::helper
