// The real sorvane-browser-host between a fake extension (framed messages on
// its stdin/stdout) and the real BrowserLink on a temporary socket.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "browser_link.hpp"
#include "native_frames.hpp"
#include "test_support/temp_dir.hpp"

namespace sorvane::browser {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Strings = std::vector<std::string>;

using test_support::TempDir;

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
              "chrome-extension://nohcaohceanfoclgpgpalecmeomncgmf/", nullptr);
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Writes to the host's stdin wait at most a bound, so a stuck host fails
    // the test instead of hanging it.
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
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

  pid_t pid() const { return pid_; }

  // True once the host took all the bytes within the wait.
  bool send_bytes(std::string_view bytes, std::chrono::milliseconds wait = 10s) {
    auto end = std::chrono::steady_clock::now() + wait;
    while (!bytes.empty()) {
      ssize_t n = ::write(stdin_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EAGAIN && std::chrono::steady_clock::now() < end) {
        pollfd polled{stdin_, POLLOUT, 0};
        ::poll(&polled, 1, 100);
      } else {
        return false;
      }
    }
    return true;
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

// A Sorvane that does not keep up: a bare listening socket at the host's path
// that accepts, reads and writes only when the test says so.
class StalledSorvane {
 public:
  StalledSorvane(const std::filesystem::path& socket, int backlog) : socket_(socket) {
    std::filesystem::create_directories(socket.parent_path());
    address_.sun_family = AF_UNIX;
    std::strncpy(address_.sun_path, socket.c_str(), sizeof address_.sun_path - 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::bind(listener_, address(), sizeof address_) != 0 || ::listen(listener_, backlog) != 0) std::abort();
  }
  ~StalledSorvane() {
    for (int fd : fillers_) ::close(fd);
    if (peer_ >= 0) ::close(peer_);
    ::close(listener_);
    std::filesystem::remove(socket_);
  }

  // Queues connections that are never accepted until one more would not fit:
  // from then on a connect waits for Sorvane to accept.
  bool fill_listen_queue() {
    for (int i = 0; i < 64; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (::connect(fd, address(), sizeof address_) == 0) {
        fillers_.push_back(fd);
        continue;
      }
      int error = errno;
      ::close(fd);
      return error == EAGAIN && !fillers_.empty();
    }
    return false;
  }

  // Accepts until the host's connection comes, within the wait (the queued
  // fillers are accepted and closed on the way). False when it did not come.
  bool accept_host(pid_t host, std::chrono::milliseconds wait = 10s) {
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
    pending_.clear();
    for (auto end = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < end;) {
      pollfd polled{listener_, POLLIN, 0};
      if (::poll(&polled, 1, 100) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) continue;
      ucred peer{};
      socklen_t size = sizeof peer;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == host) {
        peer_ = fd;
        return true;
      }
      ::close(fd);
    }
    return false;
  }

  // The next line from the host, or nothing within the wait.
  std::optional<json> receive(std::chrono::milliseconds wait = 5s) {
    for (auto end = std::chrono::steady_clock::now() + wait;;) {
      if (auto newline = pending_.find('\n'); newline != std::string::npos) {
        auto line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return json::parse(line);
      }
      pollfd polled{peer_, POLLIN, 0};
      if (std::chrono::steady_clock::now() >= end || ::poll(&polled, 1, 100) < 0) return std::nullopt;
      char chunk[65536];
      ssize_t n = ::recv(peer_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0) return std::nullopt;
      if (n > 0) pending_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Writes as much of the bytes as the host takes within the wait; gives how
  // much that was.
  std::size_t send_bytes(std::string_view bytes, std::chrono::milliseconds wait) {
    std::size_t sent = 0;
    for (auto end = std::chrono::steady_clock::now() + wait;
         sent < bytes.size() && std::chrono::steady_clock::now() < end;) {
      ssize_t n = ::send(peer_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else {
        pollfd polled{peer_, POLLOUT, 0};
        ::poll(&polled, 1, 100);
      }
    }
    return sent;
  }

  // True once the host closed the accepted connection, within the wait.
  bool host_hung_up(std::chrono::milliseconds wait = 10s) {
    pollfd polled{peer_, 0, 0};
    return ::poll(&polled, 1, static_cast<int>(wait.count())) == 1 && (polled.revents & POLLHUP) != 0;
  }

 private:
  const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&address_); }

  std::filesystem::path socket_;
  sockaddr_un address_{};
  int listener_ = -1;
  int peer_ = -1;
  std::vector<int> fillers_;
  std::string pending_;
};

json report_of(const std::string& domain, std::size_t padding = 0) {
  return {{"type", "report"}, {"domain", domain}, {"focused", true}, {"pad", std::string(padding, 'x')}};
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

// Whatever a hung Sorvane does, the host keeps watching its stdin: it stays
// while the browser does and ends when the browser lets go.
TEST_F(NativeHostTest, ClosingStdinEndsTheHostWhateverAHungSorvaneDoes) {
  struct Case {
    const char* name;
    bool full_listen_queue;
    // Brings Sorvane's side to a stop once the host is running.
    void (*stall)(StalledSorvane&, HostProcess&);
  };
  const Case cases[] = {
      {"its listen queue is full and it never accepts", true,
       [](StalledSorvane&, HostProcess& host) { EXPECT_TRUE(host.report("while-hung.test")); }},
      {"it accepts and never reads while the browser sends a lot", false,
       [](StalledSorvane& sorvane, HostProcess& host) {
         ASSERT_TRUE(sorvane.accept_host(host.pid()));
         for (int i = 0; i < 6; ++i) EXPECT_TRUE(host.send(report_of("busy.test", kMaxMessageBytes - 100)));
       }},
      {"it sends a lot while the browser does not read", false,
       [](StalledSorvane& sorvane, HostProcess& host) {
         ASSERT_TRUE(sorvane.accept_host(host.pid()));
         json close{{"type", "close"}, {"id", 1}, {"domains", Strings(1000, "a-long-site-name.example.test")}};
         std::string lines;
         while (lines.size() < 2 * kMaxMessageBytes) lines += close.dump() + "\n";
         // Far more than the pipe to the browser holds.
         EXPECT_GE(sorvane.send_bytes(lines, 5s), kMaxMessageBytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StalledSorvane sorvane(socket, 0);
    if (c.full_listen_queue) {
      ASSERT_TRUE(sorvane.fill_listen_queue());
    }
    HostProcess host(socket);
    c.stall(sorvane, host);
    // Alive past a connect's time-out, and not stuck: closing stdin ends it.
    EXPECT_EQ(host.exit_status(1500ms), std::nullopt);
    host.close_stdin();
    EXPECT_EQ(host.exit_status(10s), 0);
    EXPECT_EQ(host.error_text(), "");
  }
}

TEST_F(NativeHostTest, ConnectsOnceAHungSorvaneAcceptsAgain) {
  StalledSorvane sorvane(socket, 0);
  ASSERT_TRUE(sorvane.fill_listen_queue());
  HostProcess host(socket);
  EXPECT_EQ(host.exit_status(1500ms), std::nullopt);

  // Accepting the queued connections makes room; the host's next attempt gets in.
  ASSERT_TRUE(sorvane.accept_host(host.pid()));
  auto hello = sorvane.receive();
  ASSERT_TRUE(hello);
  EXPECT_EQ((*hello)["type"], "hello");
  EXPECT_EQ((*hello)["origin"], "chrome-extension://nohcaohceanfoclgpgpalecmeomncgmf/");
  ASSERT_TRUE(host.report("back.test"));
  auto report = sorvane.receive();
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["domain"], "back.test");

  host.close_stdin();
  EXPECT_EQ(host.exit_status(), 0);
  EXPECT_TRUE(sorvane.host_hung_up());
}

// A Sorvane that stops reading is dropped, by the amount waiting or by the
// time it waits, and connected to again later.
TEST_F(NativeHostTest, DropsASorvaneThatStopsReadingAndConnectsAgain) {
  struct Case {
    const char* name;
    int large_reports;
  };
  const Case cases[] = {
      {"more than the host holds for it", 6},
      {"less, but never taken", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StalledSorvane sorvane(socket, 4);
    HostProcess host(socket);
    ASSERT_TRUE(sorvane.accept_host(host.pid()));
    for (int i = 0; i < c.large_reports; ++i) {
      EXPECT_TRUE(host.send(report_of("busy.test", kMaxMessageBytes - 100)));
    }
    EXPECT_TRUE(sorvane.host_hung_up());

    ASSERT_TRUE(sorvane.accept_host(host.pid()));
    auto hello = sorvane.receive();
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["type"], "hello");
    ASSERT_TRUE(host.report("calm.test"));
    auto report = sorvane.receive();
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["domain"], "calm.test");

    host.close_stdin();
    EXPECT_EQ(host.exit_status(), 0);
    EXPECT_EQ(host.error_text(), "");
  }
}

}  // namespace
}  // namespace sorvane::browser
