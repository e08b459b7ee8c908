#pragma once
// What the real-browser tests share: a temporary folder, a small HTTP server
// on the loopback address, a browser in its own virtual X display, and the checks
// every browser must pass.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browser_link.hpp"
#include "test_support/temp_dir.hpp"

// Xlib last: its macros (None, Bool, Status…) must not reach the headers above.
#include <X11/Xlib.h>

namespace sorvane::browser::testing {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

using sorvane::test_support::TempDir;

// Answers every request on 127.0.0.1 with a small page. The page at /moves
// goes on to gamma.test (same port) a moment after it comes to the front.
class PageServer {
 public:
  PageServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  static constexpr const char* kMovesOnWhenShown =
      "<script>function moveOn() { if (document.visibilityState === 'visible') "
      "setTimeout(() => { location.href = 'http://gamma.test' + "
      "(location.port ? ':' + location.port : '') + '/'; }, 1000); }"
      "document.addEventListener('visibilitychange', moveOn); moveOn();</script>";

  void serve() {
    while (!stopping_) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      char request[8192];
      pollfd polled{client, POLLIN, 0};
      if (::poll(&polled, 1, 2000) == 1) {
        ssize_t n = ::recv(client, request, sizeof request, 0);
        std::string head(request, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        std::string body = "<!doctype html><title>Sorvane test page</title><p>A test page.";
        if (head.starts_with("GET /moves ")) body += kMovesOnWhenShown;
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        [[maybe_unused]] ssize_t sent = ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Starts a program in its own process group with extra environment, its
// output going to `log`.
inline pid_t spawn(Strings args, const std::vector<std::pair<std::string, std::string>>& env,
                   const std::filesystem::path& log, int keep_fd = -1) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    if (FILE* out = std::freopen(log.c_str(), "a", stderr)) ::dup2(::fileno(out), 1);
    if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  ::setpgid(pid, pid);
  return pid;
}

inline void end_process_group(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// A browser in its own virtual X display. Xvfb picks a free display number
// and tells it (-displayfd), so tests running at the same time never meet.
class BrowserProcess {
 public:
  BrowserProcess(Strings browser_args, std::vector<std::pair<std::string, std::string>> env,
                 const std::filesystem::path& log) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();
    xvfb_ =
        spawn({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
              {}, log, pipe_fds[1]);
    ::close(pipe_fds[1]);
    std::string display;
    char c;
    pollfd polled{pipe_fds[0], POLLIN, 0};
    while (::poll(&polled, 1, 30000) == 1 && ::read(pipe_fds[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(pipe_fds[0]);
    if (display.empty()) return;  // no display: the browser is not started and the checks fail
    display_ = ":" + display;
    env.emplace_back("DISPLAY", display_);
    browser_ = spawn(std::move(browser_args), env, log);
  }
  const std::string& display() const { return display_; }

  // Processes started by the browser (at any depth) with this command name.
  std::vector<pid_t> descendants_named(const std::string& name) const {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string file = entry.path().filename();
      if (file.find_first_not_of("0123456789") != std::string::npos) continue;
      pid_t pid = std::stoi(file);
      if (command_of(pid) != name) continue;
      for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
        if (up == browser_) {
          found.push_back(pid);
          break;
        }
      }
    }
    return found;
  }
  ~BrowserProcess() {
    end_process_group(browser_);
    end_process_group(xvfb_);
  }
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;

 private:
  static std::string command_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
  }
  static pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) return 0;
    std::istringstream fields(stat.substr(after_name + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
  }

  pid_t xvfb_ = -1;
  pid_t browser_ = -1;
  std::string display_;
};

// Another program's window that takes the keyboard focus while it exists.
class FocusThief {
 public:
  explicit FocusThief(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 200, 200, 0,
                                  BlackPixel(display_, screen), WhitePixel(display_, screen));
    XMapRaised(display_, window_);
    XSync(display_, False);
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }
  ~FocusThief() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XCloseDisplay(display_);
  }
  FocusThief(const FocusThief&) = delete;
  FocusThief& operator=(const FocusThief&) = delete;
  bool holds_focus() const {
    if (!display_) return false;
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(display_, &focused, &revert);
    return focused == window_;
  }

 private:
  Display* display_;
  Window window_ = 0;
};

template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds wait) {
  for (auto end = std::chrono::steady_clock::now() + wait; !condition();) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

inline void copy_file_to(const std::filesystem::path& file, const std::filesystem::path& folder,
                         const std::string& name) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(file, folder / name);
}

// The browser was started on http://mail.alpha.test/ (front tab) and
// http://beta.test/moves: the link sees the front tab, closes tabs by domain
// and subdomain, reports the next tab and where it moves on to, reports
// nothing while another program has the focus, keeps reporting while left
// alone, connects again after the host ends, and closing the last tab leaves
// the browser open and connected.
inline void check_tracking(BrowserLink& link, const BrowserProcess& browser) {
  auto probed = [&](const Strings& domains) { return [&link, domains] { return link.probe().domains == domains; }; };
  EXPECT_TRUE(eventually(probed({"mail.alpha.test"}), 90s))
      << "failure: " << link.probe().error.value_or("none") << ", browsers connected: " << link.browser_count();
  EXPECT_EQ(link.probe().error, std::nullopt);

  EXPECT_EQ(link.close_tabs({"alpha.test"}), 1u);
  EXPECT_TRUE(eventually(probed({"beta.test"}), 30s));
  EXPECT_TRUE(eventually(probed({"gamma.test"}), 30s));
  EXPECT_EQ(link.close_tabs({"alpha.test", "beta.test"}), 0u);

  {
    FocusThief thief(browser.display());
    ASSERT_TRUE(thief.holds_focus());
    EXPECT_TRUE(eventually(probed({}), 30s)) << "the browser still counts without the focus";
    EXPECT_EQ(link.probe().error, std::nullopt);
  }
  EXPECT_TRUE(eventually(probed({"gamma.test"}), 30s)) << "the focus came back but not the count";

  // Left alone past the browser's idle limit for a background (30 s), the
  // extension keeps reporting: the site counts all the time.
  int gaps = 0;
  for (auto end = std::chrono::steady_clock::now() + 45s; std::chrono::steady_clock::now() < end;) {
    if (link.probe().domains != Strings{"gamma.test"}) ++gaps;
    std::this_thread::sleep_for(1s);
  }
  EXPECT_EQ(gaps, 0) << "seconds without a fresh report";

  // The host ends (as after a bad message): the extension starts a new one.
  auto hosts = browser.descendants_named("sorvane-browser");  // the name as the kernel cuts it
  ASSERT_EQ(hosts.size(), 1u);
  ::kill(hosts[0], SIGTERM);
  EXPECT_TRUE(eventually([&] { return link.browser_count() == 0; }, 10s));
  EXPECT_TRUE(eventually(probed({"gamma.test"}), 30s)) << "no new host after the old one ended";
  EXPECT_NE(browser.descendants_named("sorvane-browser"), hosts);

  EXPECT_EQ(link.close_tabs({"gamma.test"}), 1u);
  std::this_thread::sleep_for(6s);  // a heartbeat later
  EXPECT_EQ(link.browser_count(), 1u);
  EXPECT_TRUE(link.probe().domains.empty());
  EXPECT_EQ(link.probe().error, std::nullopt);
}

inline void show_log_on_failure(const std::filesystem::path& log) {
  if (!::testing::Test::HasFailure()) return;
  std::ifstream in(log);
  std::cerr << "The browser's output:\n" << in.rdbuf();
}

}  // namespace sorvane::browser::testing
