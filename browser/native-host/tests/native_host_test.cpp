// The real sorvane-browser-host between a fake extension (framed messages on
// its stdin/stdout) and the real BrowserLink on a temporary socket.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "browser_link.hpp"
#include "native_frames.hpp"

namespace sorvane::browser {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Strings = std::vector<std::string>;

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/sorvane-host-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The host as the browser starts it, with the caller's origin as argument.
class HostProcess {
 public:
  explicit HostProcess(const std::filesystem::path& socket) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      std::abort();
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::setenv("SORVANE_BROWSER_SOCKET", socket.c_str(), 1);
      ::execl(SORVANE_BROWSER_HOST_PATH, SORVANE_BROWSER_HOST_PATH,
              "chrome-extension://ejnnffpmpcbcnllpfmemlcoeodiljjfb/", nullptr);
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~HostProcess() {
    close_stdin();
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stdout_);
    ::close(stderr_);
  }

  bool send_bytes(const std::string& bytes) {
    return ::write(stdin_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  bool send(const json& message) { return send_bytes(encode_frame(message.dump())); }
  bool report(const std::string& domain) { return send({{"type", "report"}, {"domain", domain}, {"focused", true}}); }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // The next framed message from the host, or nothing within the wait.
  std::optional<json> receive(std::chrono::milliseconds wait = 5s) {
    FrameReader reader(kMaxMessageBytes);
    std::vector<std::string> frames;
    char chunk[4096];
    while (frames.empty()) {
      pollfd polled{stdout_, POLLIN, 0};
      if (::poll(&polled, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
      ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0 || reader.feed({chunk, static_cast<std::size_t>(n)}, frames)) return std::nullopt;
    }
    return json::parse(frames.front());
  }

  // The exit status once the host ended within the wait.
  std::optional<int> exit_status(std::chrono::milliseconds wait = 5s) {
    for (auto end = std::chrono::steady_clock::now() + wait; !status_;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (std::chrono::steady_clock::now() >= end) {
        break;
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    return status_;
  }

  std::string error_text() {
    std::string text;
    char chunk[4096];
    ::fcntl(stderr_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(stderr_, chunk, sizeof chunk)) > 0;) {
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::optional<int> status_;
};

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds wait = 10s) {
  for (auto end = std::chrono::steady_clock::now() + wait; !condition();) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class NativeHostTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path socket = dir.path() / "com.kelo.sorvane" / "browser.sock";
  BrowserLink link{LinkOptions{socket, 15000ms, 2000ms, {}}};

  bool probe_shows(const std::string& domain) {
    return eventually([&] { return link.probe().domains == Strings{domain}; });
  }
};

TEST_F(NativeHostTest, RelaysReportsAndCloseRequestsBothWays) {
  ASSERT_EQ(link.start(), std::nullopt);
  HostProcess host(socket);
  ASSERT_TRUE(host.report("mail.example.test"));
  ASSERT_TRUE(probe_shows("mail.example.test"));

  auto closing = std::async(std::launch::async, [&] { return link.close_tabs({"example.test"}); });
  auto request = host.receive();
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["type"], "close");
  EXPECT_EQ((*request)["domains"], Strings{"example.test"});
  host.send({{"type", "closed"}, {"id", (*request)["id"]}, {"count", 3}});
  EXPECT_EQ(closing.get(), 3u);

  // A message of exactly the largest size passes.
  json large{{"type", "report"}, {"domain", "large.test"}, {"focused", true}, {"pad", ""}};
  large["pad"] = std::string(kMaxMessageBytes - large.dump().size(), 'x');
  ASSERT_EQ(large.dump().size(), kMaxMessageBytes);
  host.send(large);
  EXPECT_TRUE(probe_shows("large.test"));

  host.close_stdin();
  EXPECT_EQ(host.exit_status(), 0);
  EXPECT_TRUE(eventually([&] { return link.browser_count() == 0; }));
  EXPECT_EQ(host.error_text(), "");
}

TEST_F(NativeHostTest, ABadFrameEndsTheHostWithAMessage) {
  auto header_only = [](std::uint32_t length) {
    return std::string(reinterpret_cast<const char*>(&length), sizeof length);
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"not JSON", encode_frame("not json")},
      {"not an object", encode_frame("[1,2]")},
      {"empty", encode_frame("")},
      {"over the limit", header_only(kMaxMessageBytes + 1) + "{}"},
      {"absurd length", header_only(0xffffffffu)},
  };
  ASSERT_EQ(link.start(), std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostProcess host(socket);
    host.send_bytes(c.bytes);
    EXPECT_EQ(host.exit_status(), 1);
    EXPECT_NE(host.error_text().find("sorvane-browser-host: "), std::string::npos);
    EXPECT_EQ(host.receive(50ms), std::nullopt);
  }
}

TEST_F(NativeHostTest, WithoutSorvaneItWaitsQuietlyAndConnectsWhenItComes) {
  HostProcess host(socket);
  ASSERT_TRUE(host.report("early.test"));
  EXPECT_EQ(host.receive(500ms), std::nullopt);
  EXPECT_EQ(host.exit_status(0ms), std::nullopt);

  ASSERT_EQ(link.start(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return link.browser_count() == 1; }));
  ASSERT_TRUE(host.report("later.test"));
  EXPECT_TRUE(probe_shows("later.test"));

  // Sorvane quits and starts again: the host comes back by itself.
  link.stop();
  ASSERT_TRUE(host.report("while-away.test"));
  ASSERT_EQ(link.start(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return link.browser_count() == 1; }));
  ASSERT_TRUE(host.report("again.test"));
  EXPECT_TRUE(probe_shows("again.test"));

  EXPECT_EQ(host.exit_status(0ms), std::nullopt);
  host.close_stdin();
  EXPECT_EQ(host.exit_status(), 0);
  EXPECT_EQ(host.error_text(), "");
}

}  // namespace
}  // namespace sorvane::browser
