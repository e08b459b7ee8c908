// Debian's Chromium under Xvfb with the built extension loaded, a temporary
// profile whose NativeMessagingHosts folder names the built host, and test
// names (*.test) sent to a small HTTP server on the loopback address. The
// real BrowserLink on a temporary socket must see the front tab and close
// tabs by domain.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <gtest/gtest.h>
#include <thread>

#include "browser_link.hpp"

namespace sorvane::browser {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/sorvane-chromium-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Answers every request on 127.0.0.1 with a small page. The page at /moves
// goes on to http://gamma.test/ a moment after it comes to the front.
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
  void serve() {
    while (!stopping_) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      char request[8192];
      pollfd polled{client, POLLIN, 0};
      if (::poll(&polled, 1, 2000) == 1) {
        ssize_t n = ::recv(client, request, sizeof request - 1, 0);
        std::string head(request, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        std::string body = "<!doctype html><title>Sorvane test page</title><p>A test page.";
        if (head.starts_with("GET /moves ")) body += kMovesOnWhenShown;
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        [[maybe_unused]] ssize_t sent = ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      ::close(client);
    }
  }

  static constexpr const char* kMovesOnWhenShown =
      "<script>function moveOn() { if (document.visibilityState === 'visible') "
      "setTimeout(() => { location.href = 'http://gamma.test/'; }, 1000); }"
      "document.addEventListener('visibilitychange', moveOn); moveOn();</script>";

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Chromium in a virtual X display, in its own process group.
class Chromium {
 public:
  Chromium(const std::filesystem::path& profile, const std::filesystem::path& socket, int port,
           const Strings& urls) {
    Strings args = {"xvfb-run", "-a", "-s", "-screen 0 1280x800x24", SORVANE_CHROMIUM_PATH,
                    "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--user-data-dir=" + profile.string(),
                    "--load-extension=" SORVANE_EXTENSION_DIR,
                    "--disable-extensions-except=" SORVANE_EXTENSION_DIR,
                    "--host-resolver-rules=MAP *.test 127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), urls.begin(), urls.end());
    const std::string log = (profile.parent_path() / "chromium.log").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::setenv("SORVANE_BROWSER_SOCKET", socket.c_str(), 1);
      if (FILE* out = std::freopen(log.c_str(), "w", stderr)) ::dup2(::fileno(out), 1);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      _exit(127);
    }
    ::setpgid(pid_, pid_);
  }
  ~Chromium() {
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds wait) {
  for (auto end = std::chrono::steady_clock::now() + wait; !condition();) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

void write_host_manifest(const std::filesystem::path& profile) {
  std::filesystem::create_directories(profile / "NativeMessagingHosts");
  std::filesystem::copy_file(SORVANE_CHROMIUM_HOST_MANIFEST,
                             profile / "NativeMessagingHosts" / "com.kelo.sorvane.json");
}

TEST(Chromium, ReportsTheFrontTabAndClosesTabsByDomain) {
  TempDir dir;
  const auto profile = dir.path() / "profile";
  write_host_manifest(profile);
  BrowserLink link{LinkOptions{dir.path() / "run" / "browser.sock", 15000ms, 5000ms, {}}};
  ASSERT_EQ(link.start(), std::nullopt);
  PageServer pages;
  Chromium chromium(profile, link.socket_path(), pages.port(),
                    {"http://mail.alpha.test/", "http://beta.test/moves"});

  // Chromium opens the first address in the front tab.
  EXPECT_TRUE(eventually([&] { return link.probe().domains == Strings{"mail.alpha.test"}; }, 90s))
      << "last probe: " << (link.probe().failure ? *link.probe().failure : "no failure")
      << ", browsers connected: " << link.browser_count();
  EXPECT_EQ(link.probe().failure, std::nullopt);

  // Closing a domain closes its subdomains; the next tab comes to the front,
  // and the address it moves on to is reported.
  EXPECT_EQ(link.close_tabs({"alpha.test"}), 1u);
  EXPECT_TRUE(eventually([&] { return link.probe().domains == Strings{"beta.test"}; }, 30s));
  EXPECT_TRUE(eventually([&] { return link.probe().domains == Strings{"gamma.test"}; }, 30s));
  EXPECT_EQ(link.close_tabs({"alpha.test", "beta.test"}), 0u);

  // Closing the last tab leaves a new tab in its place, so the browser stays
  // open and connected; a new tab page is no site.
  EXPECT_EQ(link.close_tabs({"gamma.test"}), 1u);
  EXPECT_TRUE(eventually([&] { return link.probe().domains.empty(); }, 30s));
  std::this_thread::sleep_for(6s);  // a heartbeat later
  EXPECT_EQ(link.browser_count(), 1u);
  EXPECT_TRUE(link.probe().domains.empty());
  EXPECT_EQ(link.probe().failure, std::nullopt);
  if (HasFailure()) {
    std::ifstream log(dir.path() / "chromium.log");
    std::cerr << "Chromium's output:\n" << log.rdbuf();
  }
}

}  // namespace
}  // namespace sorvane::browser
