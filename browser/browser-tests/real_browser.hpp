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
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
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

// Answers every request on 127.0.0.1 with a small page titled after its host.
// The page at /moves goes on to gamma.test (same port) a moment after it comes
// back to the front (a tab opened in front and then covered by the next one
// stays until it is shown again). The page at /drive asks the server where to go
// (GET /next) every 500 ms and goes there when go() named an address for its host.
// The page at /link?ADDRESS is a link to ADDRESS over the whole window (a click
// anywhere follows it, as a user's navigation).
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

  // The /drive page of `host` (without port) navigates to `url`.
  void go(const std::string& host, const std::string& url) {
    std::lock_guard lock(mutex_);
    next_[host] = url;
  }

 private:
  static constexpr const char* kDrivenFromTheServer =
      "<script>setInterval(async () => { const to = await (await fetch('/next')).text();"
      "if (to) location.href = to; }, 500);</script>";

  static std::string host_of(const std::string& head) {
    std::istringstream lines(head);
    for (std::string line; std::getline(lines, line);) {
      if (line.size() < 5 || (line.compare(0, 5, "Host:") != 0 && line.compare(0, 5, "host:") != 0)) continue;
      std::string host = line.substr(5);
      host.erase(0, host.find_first_not_of(' '));
      return host.substr(0, host.find_first_of(":\r"));
    }
    return {};
  }

  std::string take_next(const std::string& host) {
    std::lock_guard lock(mutex_);
    auto it = next_.find(host);
    if (it == next_.end()) return {};
    std::string url = std::move(it->second);
    next_.erase(it);
    return url;
  }

  static std::string link_over_the_window(const std::string& address) {
    return "<a href=\"" + address + "\" style=\"position: fixed; inset: 0\">Go on</a>";
  }

  static constexpr const char* kMovesOnWhenShown =
      "<script>function moveOn() { if (document.visibilityState === 'visible') "
      "setTimeout(() => { location.href = 'http://gamma.test' + "
      "(location.port ? ':' + location.port : '') + '/'; }, 1000); }"
      "document.addEventListener('visibilitychange', moveOn);</script>";

  // Each connection has a thread of its own: a browser's idle preconnected
  // sockets must not hold up the pages' requests.
  void serve() {
    std::vector<std::thread> answering;
    while (!stopping_) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) answering.emplace_back([this, client] { answer(client); });
    }
    for (auto& thread : answering) thread.join();
  }

  void answer(int client) {
    char request[8192];
    pollfd polled{client, POLLIN, 0};
    if (::poll(&polled, 1, 2000) == 1) {
      ssize_t n = ::recv(client, request, sizeof request, 0);
      std::string head(request, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      const std::string host = host_of(head);
      std::string body = "<!doctype html><title>Sorvane test page on " + host + "</title><p>A test page.";
      if (head.starts_with("GET /moves ")) body += kMovesOnWhenShown;
      if (head.starts_with("GET /drive")) body += kDrivenFromTheServer;
      if (head.starts_with("GET /next ")) body = take_next(host);
      if (head.starts_with("GET /link?")) body += link_over_the_window(head.substr(10, head.find(' ', 10) - 10));
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
      [[maybe_unused]] ssize_t sent = ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::close(client);
  }

  int fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::string> next_;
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

// The titles of every window on the display (the browser's shows its front
// tab's title).
inline std::vector<std::string> window_titles(const std::string& display_name) {
  std::vector<std::string> titles;
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return titles;
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  std::vector<Window> pending{DefaultRootWindow(display)};
  while (!pending.empty()) {
    const Window window = pending.back();
    pending.pop_back();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(display, window, net_wm_name, 0, 4096, False, utf8, &type, &format, &count, &after,
                           &value) == Success &&
        value) {
      titles.emplace_back(reinterpret_cast<char*>(value), count);
      XFree(value);
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int child_count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &child_count)) {
      pending.insert(pending.end(), children, children + child_count);
      if (children) XFree(children);
    }
  }
  XCloseDisplay(display);
  return titles;
}

// A request to the DevTools HTTP endpoint of a Chromium started with
// --remote-debugging-port=0 and this profile; the answer's body, or nothing.
// Tabs given on Chromium's command line are never loaded when an extension
// with declarativeNetRequest was loaded with --load-extension (Chromium 156
// holds them back), so the tests open their tabs this way.
inline std::optional<std::string> devtools_request(const std::filesystem::path& profile, const std::string& method,
                                                   const std::string& path) {
  std::string port;
  const bool announced = eventually(
      [&] {
        std::ifstream in(profile / "DevToolsActivePort");
        return static_cast<bool>(std::getline(in, port)) && !port.empty();
      },
      std::chrono::seconds(60));
  if (!announced) return std::nullopt;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
      char chunk[4096];
      pollfd polled{fd, POLLIN, 0};
      for (ssize_t n; ::poll(&polled, 1, 10000) == 1 && (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
        reply.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const auto body = reply.find("\r\n\r\n");
  if (reply.find(" 200 ") == std::string::npos || body == std::string::npos) return std::nullopt;
  return reply.substr(body + 4);
}

// Opens a tab on `url` in front, over DevTools.
inline bool open_chromium_tab(const std::filesystem::path& profile, const std::string& url) {
  return devtools_request(profile, "PUT", "/json/new?" + url).has_value();
}

// Closes the tabs showing exactly `url`, over DevTools.
inline void close_chromium_tabs_on(const std::filesystem::path& profile, const std::string& url) {
  const auto list = devtools_request(profile, "GET", "/json/list");
  if (!list) return;
  for (const auto& target : nlohmann::json::parse(*list, nullptr, false)) {
    if (target.value("type", "") == "page" && target.value("url", "") == url)
      devtools_request(profile, "GET", "/json/close/" + target.value("id", ""));
  }
}

// Whether a window's title holds `text`.
inline bool window_titled(const std::string& display, const std::string& text) {
  const auto titles = window_titles(display);
  return std::any_of(titles.begin(), titles.end(),
                     [&](const std::string& title) { return title.find(text) != std::string::npos; });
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

// The browser was started on http://open.test/drive (front tab),
// http://one.test/drive and http://two.test/drive, `port` being the page
// server's port where the browser needs it in addresses ("" when its resolver
// rules add it). A tab open on a site that becomes blocked switches to the
// block page, which names the group and the end; http:// and https:// visits
// to the site and its subdomain are refused with the block page and each
// reported once as a blocked visit (the switch is none); when blocking ends
// the switched tab goes back to its page and the site opens again.
inline void check_block_page(BrowserLink& link, const BrowserProcess& browser, PageServer& pages,
                             const std::string& port) {
  const std::string& display = browser.display();
  ASSERT_TRUE(eventually([&] { return link.probe().domains == Strings{"open.test"}; }, 90s))
      << "error: " << link.probe().error.value_or("none") << ", browsers connected: " << link.browser_count()
      << ", front: " << link.probe().active_domain.value_or("none")
      << ", windows: " << ::testing::PrintToString(window_titles(display));
  ASSERT_TRUE(window_titled(display, "Sorvane test page on open.test"));

  link.set_block_rules({{"open.test", "Social", BlockReason::Schedule, "17:30"},
                        {"social.test", "Social", BlockReason::Schedule, "17:30"}});
  EXPECT_TRUE(
      eventually([&] { return window_titled(display, "open.test blocked by Sorvane (Social, until 17:30)"); }, 30s))
      << "the open tab did not switch to the block page";

  pages.go("one.test", "http://www.social.test" + port + "/page");
  pages.go("two.test", "https://social.test" + port + "/");
  std::vector<std::string> visits;
  EXPECT_TRUE(eventually(
      [&] {
        for (auto& visit : link.take_blocked_visits()) visits.push_back(std::move(visit));
        return visits.size() >= 2;
      },
      30s))
      << "block pages shown for visits: " << visits.size();
  std::this_thread::sleep_for(2s);  // nothing more comes: the switched tab is no visit
  for (auto& visit : link.take_blocked_visits()) visits.push_back(std::move(visit));
  EXPECT_EQ(visits, (Strings{"social.test", "social.test"}));

  link.set_block_rules({});
  EXPECT_TRUE(eventually([&] { return window_titled(display, "Sorvane test page on open.test"); }, 30s))
      << "the block page did not give the tab back";
  pages.go("open.test", "http://social.test" + port + "/again");
  EXPECT_TRUE(eventually([&] { return window_titled(display, "Sorvane test page on social.test"); }, 30s))
      << "the site stays refused after blocking ended";
  EXPECT_TRUE(link.take_blocked_visits().empty());
}

// Whether a test may run the browser in a private mount namespace and the
// helper in a private network namespace: root, unshare and ip are needed.
inline bool namespaces_available() {
  return ::getuid() == 0 && std::system("unshare -m -n --propagation private true >/dev/null 2>&1") == 0 &&
         std::system("command -v ip >/dev/null 2>&1") == 0;
}

// The real helper, in a network namespace of its own (its firewall table stays
// there), writing its policy under `root`.
class Helper {
 public:
  Helper(const std::string& program, std::string client, const std::filesystem::path& work,
         const std::filesystem::path& root)
      : client_(std::move(client)), socket_(work / "helper.sock"), log_(work / "helper.log") {
    std::ofstream(work / "hosts") << "127.0.0.1 localhost\n";
    pid_ = spawn({"unshare", "-n", "sh", "-c",
                  "ip link set lo up && exec \"$0\" run --hosts \"$1/hosts\" --socket \"$1/helper.sock\" "
                  "--state-dir \"$1/state\" --log \"$1/helper.log\" --allowed-users \"$1/allowed\" "
                  "--policy-root \"$2\" --no-listener",
                  program, work.string(), root.string()},
                 {}, work / "helper.out");
  }
  ~Helper() { end_process_group(pid_); }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // Blocks `domain` (hosts file, firewall and browser policies); the helper's answer line.
  std::string block(const std::string& domain) const {
    if (!eventually([&] { return std::filesystem::exists(socket_); }, 30s)) return "no helper socket";
    const std::string request = R"('{"v":1,"op":"set_rules","domains":[")" + domain + R"("],"active":true}')";
    FILE* client = ::popen((client_ + " " + socket_.string() + " " + request).c_str(), "r");
    if (!client) return "no client";
    std::string answer;
    for (char chunk[256]; std::fgets(chunk, sizeof chunk, client);) answer += chunk;
    ::pclose(client);
    return answer;
  }
  std::string log() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string client_;
  std::filesystem::path socket_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

// A Firefox profile that takes the unsigned add-on from its extensions folder
// (signature check off, which ESR allows), resolves every name to 127.0.0.1
// and starts without first-run pages.
inline void write_firefox_prefs(const std::filesystem::path& profile) {
  std::filesystem::create_directories(profile);
  std::ofstream prefs(profile / "user.js");
  prefs << R"(user_pref("xpinstall.signatures.required", false);
user_pref("extensions.autoDisableScopes", 0);
user_pref("extensions.enabledScopes", 15);
user_pref("network.dns.forceResolve", "127.0.0.1");
user_pref("network.proxy.type", 0);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.disabledForTesting", true);
user_pref("browser.tabs.warnOnClose", false);
)";
}

// A real-browser test's own folder: the browser's profile, home and output
// in it, a link listening on a socket in it, and the page server.
struct BrowserBed {
  TempDir dir;
  std::filesystem::path profile = dir.path() / "profile";
  std::filesystem::path home = dir.path() / "home";
  std::filesystem::path log = dir.path() / "browser.log";
  BrowserLink link{LinkOptions{dir.path() / "run" / "browser.sock", 15000ms, 5000ms, {}}};
  PageServer pages;

  std::pair<std::string, std::string> link_socket() const {
    return {"SORVANE_BROWSER_SOCKET", link.socket_path().string()};
  }
};

#ifdef SORVANE_CHROMIUM_PATH
// Chromium on the bed's profile, whose NativeMessagingHosts folder names the
// built host: the built extension, *.test sent to the page server, DevTools
// on a port of its own and one blank tab (pages are opened over DevTools).
inline Strings chromium_command(const BrowserBed& bed) {
  copy_file_to(SORVANE_CHROMIUM_HOST_MANIFEST, bed.profile / "NativeMessagingHosts", "com.kelo.sorvane.json");
  return {SORVANE_CHROMIUM_PATH,
          "--no-sandbox",
          "--disable-gpu",
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--user-data-dir=" + bed.profile.string(),
          "--load-extension=" SORVANE_CHROMIUM_EXTENSION,
          "--disable-extensions-except=" SORVANE_CHROMIUM_EXTENSION,
          "--host-resolver-rules=MAP *.test 127.0.0.1:" + std::to_string(bed.pages.port()),
          "--remote-debugging-port=0",
          "about:blank"};
}
#endif

#ifdef SORVANE_FIREFOX_PATH
// Firefox on the bed's profile with the built add-on and the built host's
// manifest in the bed's home, opening `urls`.
inline Strings firefox_command(const BrowserBed& bed, const Strings& urls) {
  write_firefox_prefs(bed.profile);
  copy_file_to(SORVANE_FIREFOX_EXTENSION_XPI, bed.profile / "extensions", "sorvane@kelo.com.xpi");
  copy_file_to(SORVANE_FIREFOX_HOST_MANIFEST, bed.home / ".mozilla" / "native-messaging-hosts",
               "com.kelo.sorvane.json");
  Strings command{SORVANE_FIREFOX_PATH, "--profile", bed.profile.string(), "--no-remote"};
  command.insert(command.end(), urls.begin(), urls.end());
  return command;
}
#endif

// `command` in a private mount namespace, after `mount_script` (a shell line
// that gets `folder` as $0) has changed what it sees.
inline Strings with_private_mounts(const std::string& mount_script, const std::filesystem::path& folder,
                                   Strings command) {
  Strings wrapped{"unshare",      "-m", "--propagation", "private", "sh", "-c", mount_script + " && exec \"$@\"",
                  folder.string()};
  wrapped.insert(wrapped.end(), command.begin(), command.end());
  return wrapped;
}

// Once the browser reports open.test in front, blocks open.test and
// social.test ("Social", until 17:30) and waits for the open tab to switch to
// the block page: the extension then holds those rules.
inline ::testing::AssertionResult block_the_open_site(BrowserLink& link, const std::string& display) {
  if (!eventually([&] { return link.probe().domains == Strings{"open.test"}; }, 90s))
    return ::testing::AssertionFailure() << "error: " << link.probe().error.value_or("none")
                                         << ", browsers connected: " << link.browser_count();
  link.set_block_rules({{"open.test", "Social", BlockReason::Schedule, "17:30"},
                        {"social.test", "Social", BlockReason::Schedule, "17:30"}});
  if (!eventually([&] { return window_titled(display, "open.test blocked by Sorvane (Social, until 17:30)"); }, 30s))
    return ::testing::AssertionFailure() << "the extension did not take its rules";
  return ::testing::AssertionSuccess();
}

inline void show_log_on_failure(const std::filesystem::path& log) {
  if (!::testing::Test::HasFailure()) return;
  std::ifstream in(log);
  std::cerr << "The browser's output:\n" << in.rdbuf();
}

}  // namespace sorvane::browser::testing
