// The real sorvane-helper process, started with scratch paths (hosts file,
// socket, state directory, log, allowed users) on its command line.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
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
#include <thread>

#include "files.hpp"
#include "hosts_section.hpp"

namespace sorvane::helper {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
const std::string kBaseHosts = "127.0.0.1\tlocalhost\n# kept as it is\n::1 localhost ip6-localhost\n";

std::string read_text(const std::string& path) { return read_file(path).text; }

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

// One connection to the helper.
class Connection {
 public:
  explicit Connection(const std::string& socket_path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }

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

  json request(const json& body) { return request_line(body.dump()); }

  json request_line(const std::string& line) {
    if (!send_raw(line + "\n")) return json();
    const auto answer = read_line();
    return answer ? json::parse(*answer, nullptr, false) : json();
  }

  // True when the helper closed this connection (recv gives 0 / reset).
  bool closed_by_peer() {
    char byte;
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

json set_rules(std::vector<std::string> domains, bool active = true) {
  return {{"v", 1}, {"op", "set_rules"}, {"domains", domains}, {"active", active}};
}
const json kPing = {{"v", 1}, {"op", "ping"}};

std::string error_code(const json& answer) {
  if (!answer.is_object() || answer.value("ok", true)) return "(ok or no answer: " + answer.dump() + ")";
  return answer["error"].value("code", "");
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

class HelperProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sorvane-helper-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);  // a second uid reaches the socket through it
    hosts_ = dir_ + "/hosts";
    socket_ = dir_ + "/helper.sock";
    state_ = dir_ + "/state";
    log_ = dir_ + "/helper.log";
    allowed_ = dir_ + "/allowed-users";
    write_text(hosts_, kBaseHosts);
  }

  void TearDown() override {
    stop(SIGKILL);
    if (HasFailure()) std::cerr << "--- helper log\n" << read_text(log_);
    fs::remove_all(dir_);
  }

  void start(int client_timeout_ms = 10'000, std::vector<std::string> extra = {"--no-listener"}) {
    std::vector<std::string> args = {SORVANE_HELPER_BINARY,
                                     "run",
                                     "--hosts",
                                     hosts_,
                                     "--socket",
                                     socket_,
                                     "--state-dir",
                                     state_,
                                     "--log",
                                     log_,
                                     "--allowed-users",
                                     allowed_,
                                     "--client-timeout-ms",
                                     std::to_string(client_timeout_ms)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execv(SORVANE_HELPER_BINARY, argv.data());
      ::_exit(127);
    }
    ASSERT_TRUE(eventually([&] { return Connection(socket_).connected(); })) << "the helper did not start";
  }

  // The helper's exit status (or -signal).
  int stop(int signal = SIGTERM) {
    if (pid_ <= 0) return 0;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  // Runs `body` in a child process as uid/gid nobody; its exit status.
  int as_nobody(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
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
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the hosts file another owner";
  ::chmod(hosts_.c_str(), 0604);
  ASSERT_EQ(::chown(hosts_.c_str(), 1234, 5678), 0);
  start();
  Connection client(socket_);
  json ping = client.request(kPing);
  EXPECT_EQ(ping,
            json::parse(R"({"v":1,"ok":true,"result":{"protocol":1,"version":")" + std::string(SORVANE_VERSION_TEXT) +
                        R"(","blocking":false,"domains":0,"listener":{"http":"off","https":"off"}}})"));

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
  ASSERT_EQ(client.request(set_rules({"kept.com"}))["ok"], true);
  const std::string before = read_text(hosts_);
  struct Case {
    std::string line;
    std::string code;
  };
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
  ASSERT_TRUE(big.send_raw(std::string(4 * 1024 * 1024 + 10, 'x')));
  const auto answer = big.read_line();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(error_code(json::parse(*answer)), "too_large");
  EXPECT_TRUE(big.closed_by_peer());
  EXPECT_EQ(Connection(socket_).request(kPing)["ok"], true);
}

TEST_F(HelperProcessTest, ASlowOrSilentClientNeverHoldsUpAnotherAndIsTimedOut) {
  start(/*client_timeout_ms=*/1500);
  Connection slow(socket_);
  Connection silent(socket_);
  ASSERT_TRUE(slow.send_raw(R"({"v":1,"op":"pi)"));  // never finished
  const auto started = std::chrono::steady_clock::now();
  Connection other(socket_);
  EXPECT_EQ(other.request(kPing)["ok"], true);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // Trickling bytes does not keep a connection open without a whole request;
  // answered requests do.
  for (int i = 0; i < 7; ++i) {
    std::this_thread::sleep_for(300ms);
    slow.send_raw(" ");
    EXPECT_EQ(other.request(kPing)["ok"], true);
  }
  EXPECT_TRUE(slow.closed_by_peer());
  EXPECT_TRUE(silent.closed_by_peer());
}

TEST_F(HelperProcessTest, AnotherUidIsRefusedUntilItIsAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another uid";
  start();
  ASSERT_EQ(Connection(socket_).request(set_rules({"kept.com"}))["ok"], true);
  const std::string before = read_text(hosts_);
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

  write_text(allowed_, "# the user who installed Sorvane\n1000\n65534\n");
  EXPECT_EQ(try_as_nobody(set_rules({"other.com"}), ""), 0);
  EXPECT_EQ(read_text(hosts_), kBaseHosts + render_section({"other.com"}));
}

TEST_F(HelperProcessTest, ARestartedHelperKeepsItsListAndPutsItBack) {
  start();
  ASSERT_EQ(Connection(socket_).request(set_rules({"a.com", "b.com"}))["ok"], true);
  // A rotated log is reopened on SIGHUP, and the helper goes on.
  fs::rename(log_, log_ + ".1");
  ::kill(pid_, SIGHUP);
  EXPECT_TRUE(eventually([&] { return read_text(log_).find("log reopened") != std::string::npos; }));
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_FALSE(fs::exists(socket_));
  const std::string blocked = kBaseHosts + render_section({"a.com", "b.com"});
  EXPECT_EQ(read_text(hosts_), blocked);  // stopping does not lift the block

  write_text(hosts_, kBaseHosts);  // edited away while the helper was down
  start();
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
  ASSERT_EQ(replace_file_atomically(hosts_, edited, 0644), 0);
  EXPECT_TRUE(eventually([&] { return read_text(hosts_) == edited + render_section({"a.com"}); })) << read_text(hosts_);
  write_text(hosts_, edited);
  EXPECT_TRUE(eventually([&] { return read_text(hosts_) == edited + render_section({"a.com"}); })) << read_text(hosts_);
  EXPECT_NE(read_text(log_).find("no longer matches the rules"), std::string::npos);
  // Once blocking is off, nothing is put back.
  ASSERT_EQ(Connection(socket_).request(set_rules({"a.com"}, false))["ok"], true);
  write_text(hosts_, edited);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(read_text(hosts_), edited);
}

TEST_F(HelperProcessTest, SigkillDuringABurstOfRewritesNeverLeavesATornFile) {
  std::vector<std::string> small, large;
  for (int i = 0; i < 20; ++i) small.push_back("small-" + std::to_string(i) + ".example");
  for (int i = 0; i < 3000; ++i) large.push_back("large-" + std::to_string(i) + ".example.org");
  const std::set<std::string> whole = {kBaseHosts, kBaseHosts + render_section(small),
                                       kBaseHosts + render_section(large)};
  std::mt19937 random(42);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 150));
    EXPECT_EQ(stop(SIGKILL), -SIGKILL);
    done = true;
    writer.join();
    reader.join();
    EXPECT_EQ(torn_reads, 0) << "round " << round;
    EXPECT_TRUE(whole.contains(read_text(hosts_))) << "round " << round;
  }
}

TEST_F(HelperProcessTest, AttemptRecordsAreReturnedClearedAndKept) {
  fs::create_directories(state_);
  write_text(state_ + "/attempts.json", R"({"version":1,"attempts":[{"domain":"b.com","count":3,"last_at":1797400000},)"
                                        R"({"domain":"a.com","count":1,"last_at":1797400100}]})");
  start();
  Connection client(socket_);
  EXPECT_EQ(client.request({{"v", 1}, {"op", "blocked_attempts"}}),
            json::parse(R"({"v":1,"ok":true,"result":[{"domain":"b.com","count":3,"last_at":1797400000},
                                                       {"domain":"a.com","count":1,"last_at":1797400100}]})"));
  EXPECT_EQ(client.request({{"v", 1}, {"op", "clear_attempts"}}), json::parse(R"({"v":1,"ok":true,"result":null})"));
  EXPECT_EQ(client.request({{"v", 1}, {"op", "blocked_attempts"}})["result"], json::array());
  stop();
  start();
  EXPECT_EQ(Connection(socket_).request({{"v", 1}, {"op", "blocked_attempts"}})["result"], json::array());
}

#ifdef SORVANE_HELPER_WITH_ATTEMPTS
// A free TCP port on 127.0.0.1 at the time of asking.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// What the listener answers to one HTTP request naming `host`.
std::string http_get(std::uint16_t port, const std::string& host) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

TEST_F(HelperProcessTest, TheListenerCountsAttemptsOnBlockedNamesOnly) {
  const std::uint16_t http = free_port(), https = free_port();
  start(10'000,
        {"--listen-address", "127.0.0.1", "--http-port", std::to_string(http), "--https-port", std::to_string(https)});
  Connection client(socket_);
  EXPECT_EQ(client.request(kPing)["result"]["listener"], json::parse(R"({"http":"ok","https":"ok"})"));
  ASSERT_EQ(client.request(set_rules({"a.example"}))["ok"], true);
  EXPECT_NE(http_get(http, "WWW.A.example:80").find("HTTP/1."), std::string::npos);
  http_get(http, "a.example");
  http_get(http, "not-blocked.example");
  const json blocked_attempts = {{"v", 1}, {"op", "blocked_attempts"}};
  json records;
  EXPECT_TRUE(eventually([&] {
    records = client.request(blocked_attempts)["result"];
    return records.size() == 1 && records[0]["count"] == 2;
  })) << records;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["domain"], "a.example");
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  EXPECT_NEAR(records[0]["last_at"].get<double>(), static_cast<double>(now.count()), 5.0);
  // Saved shortly after, so a restart keeps them.
  EXPECT_TRUE(eventually([&] { return read_text(state_ + "/attempts.json").find("a.example") != std::string::npos; }));
  stop(SIGKILL);
  start();
  EXPECT_EQ(Connection(socket_).request(blocked_attempts)["result"], records);
}
#endif

TEST_F(HelperProcessTest, RemoveSectionGivesTheHostsFileBack) {
  write_text(hosts_, kBaseHosts + render_section({"a.com"}) + "10.0.0.2 after\n");
  const std::string command = std::string(SORVANE_HELPER_BINARY) + " remove-section --hosts " + hosts_ + " 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_text(hosts_), kBaseHosts + "10.0.0.2 after\n");
  EXPECT_EQ(std::system(command.c_str()), 0);  // nothing left to remove is fine
  EXPECT_EQ(read_text(hosts_), kBaseHosts + "10.0.0.2 after\n");
}

}  // namespace
}  // namespace sorvane::helper
