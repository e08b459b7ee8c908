/*
 * Listens on a Unix socket for browsers that report their front tab as JSON lines, and sends them
 * close requests and the current block rules. One I/O thread accepts and reads connections, while
 * callers on other threads share its state under `mutex` and send on duplicated sockets without
 * holding that lock. A caller whose send fails only shuts the socket down; the I/O thread then
 * reads the end of the stream and drops the connection. Closing tabs registers a request, sends
 * it, and waits until the browsers asked have answered or gone, or the deadline passes. Stopping
 * joins the thread before freeing what it uses.
 */
#include "browser_link.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "blocker/domain_filter.hpp"
#include "contract/contract.hpp"
#include "line_buffer.hpp"

namespace sorvane::browser {

namespace {

using json = nlohmann::json;
using TimePoint = std::chrono::steady_clock::time_point;

// A browser that takes no rules for this long is dropped (it connects again).
constexpr std::chrono::milliseconds kRulesSendTimeout{2000};

// Changes only the bytes A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters
// stay as they are.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string errno_text(int error) { return std::strerror(error); }

// Sends the whole text, waiting for room until the deadline; false when the
// peer does not take it in time (a browser that stopped reading is gone).
bool send_before(int fd, const std::string& text, TimePoint deadline) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // MSG_DONTWAIT leaves the waiting to poll below, which knows the deadline; MSG_NOSIGNAL turns
    // a closed peer into an error instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) return false;
    // Rounded up, so that 0.4 ms left becomes a 1 ms wait and not a zero that gives up before the
    // deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd polled{fd, POLLOUT, 0};
    if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0) return false;
  }
  return true;
}

// Close requests, each line within the message bound.
std::vector<std::vector<std::string>> close_batches(const std::vector<std::string>& domains) {
  // The fixed text and newline take 36 bytes and a 64-bit id at most 20 digits, so 56 of these 64
  // bytes can be used.
  constexpr std::size_t kRoomForTheRest = 64;  // {"domains":[],"id":N,"type":"close"} and \n
  std::vector<std::vector<std::string>> batches(1);
  std::size_t size = kRoomForTheRest;
  for (const auto& domain : domains) {
    const std::size_t entry = domain.size() + 3;  // quotes and comma; domains need no escaping
    // "beta.test" counts as 9 + 3 = 12 bytes, taking a fresh batch from 64 to 76. The domain that
    // would pass the bound opens the next batch, so none is left out.
    if (size + entry > kMaxMessageBytes) {
      batches.emplace_back();
      size = kRoomForTheRest;
    }
    batches.back().push_back(domain);
    size += entry;
  }
  return batches;
}

// The rules message, the entries in order as long as the line stays within the
// message bound.
std::string rules_line(const std::vector<ActiveBlock>& blocks) {
  // The fixed text and newline take 28 of these 32 bytes.
  constexpr std::size_t kRoomForTheRest = 32;  // {"rules":[],"type":"rules"} and \n
  std::string entries;
  for (const auto& block : blocks) {
    if (!passes_domain_filter(block.domain)) continue;
    json entry = {{"domain", lower_ascii(block.domain)},
                  {"group", block.group ? json(*block.group) : json(nullptr)},
                  {"reason", reason_word(block.reason)},
                  {"until", block.until ? json(*block.until) : json(nullptr)}};
    // With the replace handler, invalid UTF-8 becomes the replacement character; the default
    // handler would throw.
    std::string text = entry.dump(-1, ' ', false, json::error_handler_t::replace);
    // The extra 1 is the comma. Building stops at the first entry that does not fit, even if a
    // later one is shorter, so earlier blocks take precedence.
    if (kRoomForTheRest + entries.size() + text.size() + 1 > kMaxMessageBytes) break;
    if (!entries.empty()) entries += ',';
    entries += text;
  }
  return "{\"type\":\"rules\",\"rules\":[" + entries + "]}\n";
}

// Asks the kernel who is at the other end, so the answer does not depend on anything the peer
// sends. A failed lookup counts as another user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  return cred.uid == ::geteuid();
}

// Gives nothing for a missing key, a negative number, a fraction or a string: 3 is accepted, while
// -3, 3.0 and "3" are not.
std::optional<std::uint64_t> unsigned_field(const json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// Makes the socket's folder, or checks that an existing one is ours, and
// leaves it readable by its owner only.
std::optional<std::string> prepare_folder(const std::filesystem::path& folder) {
  std::error_code error;
  // The error is not checked here: if the parent is still missing, the mkdir below fails and
  // reports it.
  std::filesystem::create_directories(folder.parent_path(), error);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return "Cannot create " + folder.string() + ": " + errno_text(errno);
  }
  struct stat info {};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
  // check below.
  if (::lstat(folder.c_str(), &info) != 0) {
    return "Cannot read " + folder.string() + ": " + errno_text(errno);
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return folder.string() + " is not a folder of this user";
  }
  // An existing folder with mode 0755, for instance, is narrowed to 0700; one that already has
  // exactly 0700 is left alone.
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return "Cannot restrict " + folder.string() + ": " + errno_text(errno);
  }
  return std::nullopt;
}

// The path must be shorter than sun_path, as listen_on_socket checks first; the + 1 copies the
// terminating null too.
sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// A connection is accepted only where a process is listening; a file left behind refuses it. A
// running copy sees this probe as a browser that connects and leaves at once.
bool someone_answers(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address = socket_address(path);
  bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answered;
}

// A socket file left by a copy that is gone is removed; one that answers
// belongs to a running copy and stays.
std::optional<std::string> clear_stale_socket(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (!S_ISSOCK(info.st_mode)) return path.string() + " exists and is not a socket";
  if (someone_answers(path)) {
    return "Another Sorvane is already serving browsers at " + path.string();
  }
  // ENOENT means the file went away after the check above, which is just as good.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return "Cannot remove the old " + path.string() + ": " + errno_text(errno);
  }
  return std::nullopt;
}

}  // namespace

// An explicit SORVANE_BROWSER_SOCKET wins, then XDG_RUNTIME_DIR, then the usual folder for the
// user id, such as /run/user/1000. A variable set to an empty text counts as unset.
std::filesystem::path default_socket_path() {
  if (const char* forced = std::getenv("SORVANE_BROWSER_SOCKET"); forced && *forced) return forced;
  std::filesystem::path runtime;
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) {
    runtime = dir;
  } else {
    runtime = "/run/user/" + std::to_string(::geteuid());
  }
  return runtime / std::string(contract::kAppId) / "browser.sock";
}

// Upper case is refused, not converted: "Beta.test" differs from its lower-case form and fails.
// Domains from browsers must pass this before they are stored.
bool is_reportable_domain(const std::string& domain) {
  return passes_domain_filter(domain) && lower_ascii(domain) == domain;
}

struct BrowserLink::Impl {
  struct Connection {
    int fd = -1;
    LineBuffer lines{kMaxMessageBytes};
    // Stays false until the first report, so a browser that has only connected is never taken for
    // one with a front tab.
    bool has_report = false;
    std::optional<std::string> domain;
    bool focused = false;
    // Stamped with our own clock on arrival, so a browser cannot choose the age of its report.
    TimePoint received_at{};
  };
  // One close request: `waiting` holds the ids of connections that still owe an answer, and
  // `total` adds up the counts received so far.
  struct PendingClose {
    std::set<std::uint64_t> waiting;
    std::uint64_t total = 0;
  };

  LinkOptions options;
  std::filesystem::path path;

  // Guards the connections, pending requests, visits, rules, `running` and `start_failure`. The
  // I/O thread uses listen_fd and wake_fd without it, because they are set before that thread
  // starts and closed after it is joined.
  mutable std::mutex mutex;
  std::condition_variable answered;
  // Keyed by a counter and not by descriptor, since the system reuses descriptor numbers and an
  // old id must not match a new browser.
  std::map<std::uint64_t, Connection> connections;
  std::uint64_t next_connection = 1;
  std::map<std::uint64_t, PendingClose> pending;
  std::uint64_t next_request = 1;
  std::deque<std::string> visits;
  // The latest rules message (empty until the core sets one). Sending it is
  // serialised by rules_mutex, taken before `mutex`, so that a browser never
  // gets an older set after a newer one.
  std::string rules;
  std::mutex rules_mutex;
  bool running = false;
  std::optional<std::string> start_failure;

  int listen_fd = -1;
  int wake_fd = -1;
  // Device and inode of the socket file we bound, which tell it from a later file at the same
  // path.
  dev_t socket_device = 0;
  ino_t socket_inode = 0;
  std::atomic<bool> stopping{false};
  std::thread io;

  // The replaceable clock serves only to stamp reports and judge their age; deadlines for sending
  // and waiting use the steady clock directly.
  TimePoint now() const { return options.clock ? options.clock() : std::chrono::steady_clock::now(); }

  std::optional<std::string> listen_on_socket() {
    // Equal length is refused too, because the terminating null needs the last byte.
    if (path.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
      return "The browser socket path is too long: " + path.string();
    }
    if (auto failure = prepare_folder(path.parent_path())) return failure;
    if (auto failure = clear_stale_socket(path)) return failure;
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) return "Cannot open the browser socket: " + errno_text(errno);
    sockaddr_un address = socket_address(path);
    // bind creates the file, but connections are refused until listen, so the mode is already 0600
    // when the first browser can get in.
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(listen_fd, 16) != 0) {
      // The text is built before close_listener, whose close call could overwrite errno.
      std::string failure = "Cannot listen on " + path.string() + ": " + errno_text(errno);
      close_listener();
      return failure;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
      socket_device = info.st_dev;
      socket_inode = info.st_ino;
    }
    return std::nullopt;
  }

  void close_listener() {
    if (listen_fd >= 0) ::close(listen_fd);
    listen_fd = -1;
  }

  // Removes the socket file only while it is still the one we made.
  void remove_socket_file() const {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && info.st_dev == socket_device && info.st_ino == socket_inode) {
      ::unlink(path.c_str());
    }
  }

  // The I/O thread polls without a timeout, so writing to the eventfd is what makes it notice
  // `stopping` when no browser is active.
  void wake() const {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
  }

  // Called with the mutex held.
  void drop_connection(std::uint64_t id) {
    auto it = connections.find(id);
    if (it == connections.end()) return;
    ::close(it->second.fd);
    connections.erase(it);
    // A browser that is gone will not answer; without this, close_tabs would wait for it until its
    // deadline. It adds nothing to the total.
    for (auto& [request, close] : pending) close.waiting.erase(id);
    answered.notify_all();
  }

  void accept_browsers() {
    // The listener is non-blocking, so the loop takes the waiting browsers and ends when accept4
    // finds no more.
    for (;;) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      if (!peer_is_same_user(fd)) {
        ::close(fd);
        continue;
      }
      // Held until the rules are sent, so set_block_rules cannot send a newer set in between and
      // have this older one arrive after it.
      std::lock_guard rules_lock(rules_mutex);
      std::string current;
      {
        std::lock_guard lock(mutex);
        // Registered under the same lock that reads the rules: a later set_block_rules finds this
        // connection in its copies, and an earlier one is already in `current`.
        connections[next_connection++].fd = fd;
        current = rules;
      }
      if (!current.empty() && !send_before(fd, current, std::chrono::steady_clock::now() + kRulesSendTimeout)) {
        ::shutdown(fd, SHUT_RDWR);  // a browser that takes nothing is dropped by the next read
      }
    }
  }

  // Called with the mutex held. False when the browser broke the protocol.
  bool handle_message(std::uint64_t id, Connection& connection, const std::string& line) {
    // With exceptions turned off, bad JSON gives a discarded value, which ends the connection
    // through the false result.
    json message = json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return false;
    auto type = message.find("type");
    if (type == message.end() || !type->is_string()) return false;
    const auto& kind = type->get_ref<const std::string&>();
    if (kind == "report") {
      auto domain = message.find("domain");
      auto focused = message.find("focused");
      // A report without a usable domain still counts and clears the previous one, so a front tab
      // that is no site does not leave the old address standing.
      connection.has_report = true;
      connection.domain.reset();
      if (domain != message.end() && domain->is_string() &&
          is_reportable_domain(domain->get_ref<const std::string&>())) {
        connection.domain = domain->get<std::string>();
      }
      connection.focused = focused != message.end() && focused->is_boolean() && focused->get<bool>();
      connection.received_at = now();
    } else if (kind == "blocked") {
      auto domain = message.find("domain");
      // Once kMaxPendingVisits are waiting, further visits are dropped, but the browser stays
      // connected.
      if (domain != message.end() && domain->is_string() &&
          is_reportable_domain(domain->get_ref<const std::string&>()) && visits.size() < kMaxPendingVisits) {
        visits.push_back(domain->get<std::string>());
      }
    } else if (kind == "closed") {
      auto request = unsigned_field(message, "id");
      auto count = unsigned_field(message, "count");
      if (!request || !count) return false;
      auto it = pending.find(*request);
      // erase gives 1 only for a browser that still owes this answer, so a repeated answer is not
      // counted twice. An answer that comes after close_tabs has given up finds no pending entry
      // and is ignored.
      if (it != pending.end() && it->second.waiting.erase(id) == 1) {
        it->second.total += *count;
        answered.notify_all();
      }
    }
    return true;  // "hello" and kinds added later are accepted and ignored
  }

  void read_browser(std::uint64_t id) {
    std::array<char, 65536> chunk{};
    std::lock_guard lock(mutex);
    auto it = connections.find(id);
    if (it == connections.end()) return;
    // Reads at most 64 KiB a turn; poll reports the socket again if more is waiting, so one busy
    // browser does not hold up the others.
    ssize_t n = ::recv(it->second.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    std::vector<std::string> lines;
    // A result of 0 is the end of the stream, also after a shutdown by a sender, and leads to the
    // drop below, as does a read error or a feed that fails.
    bool usable = n > 0 && it->second.lines.feed({chunk.data(), static_cast<std::size_t>(n)}, lines);
    for (const auto& line : lines) {
      if (!usable) break;
      usable = handle_message(id, it->second, line);
    }
    // Dropped only after the loop, because handle_message works on a reference into the entry that
    // this erases.
    if (!usable) drop_connection(id);
  }

  void run() {
    std::vector<pollfd> polled;
    std::vector<std::uint64_t> ids;
    while (!stopping) {
      // Slots 0 and 1 are the wake-up and the listener, so the browser in ids[i] is at polled[i +
      // 2]. Both lists are rebuilt each round, and a browser accepted in this round is polled from
      // the next.
      polled.assign({{wake_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}});
      ids.clear();
      {
        // The lock covers only the copying, not the poll. The descriptors stay valid meanwhile,
        // since no other thread closes connections while this one runs.
        std::lock_guard lock(mutex);
        for (const auto& [id, connection] : connections) {
          polled.push_back({connection.fd, POLLIN, 0});
          ids.push_back(id);
        }
      }
      if (::poll(polled.data(), polled.size(), -1) < 0) continue;
      if (polled[0].revents != 0) {
        // Reading resets the eventfd's counter; otherwise poll would return at once every round.
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(wake_fd, &count, sizeof count);
      }
      if (polled[1].revents != 0) accept_browsers();
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (polled[i + 2].revents != 0) read_browser(ids[i]);
      }
    }
  }

  // Copies of every connection's socket, to send on without the lock; a
  // connection whose socket cannot be copied is shut down, and the I/O thread
  // drops it. Called with the mutex held.
  std::vector<int> socket_copies() const {
    std::vector<int> copies;
    for (const auto& [id, connection] : connections) {
      // A copy refers to the same socket, so shutting it down also ends the original, and it stays
      // valid for sending if the I/O thread closes its own descriptor. The caller must close the
      // copies.
      int copy = ::fcntl(connection.fd, F_DUPFD_CLOEXEC, 0);
      if (copy >= 0)
        copies.push_back(copy);
      else
        ::shutdown(connection.fd, SHUT_RDWR);
    }
    return copies;
  }
};

BrowserLink::BrowserLink(LinkOptions options) : impl_(std::make_unique<Impl>()) {
  // Must come before the next line, which moves the options away.
  impl_->path = options.socket_path.empty() ? default_socket_path() : options.socket_path;
  impl_->options = std::move(options);
}

BrowserLink::~BrowserLink() { stop(); }

std::optional<std::string> BrowserLink::start() {
  Impl& link = *impl_;
  std::lock_guard lock(link.mutex);
  // Starting twice is harmless: the second call changes nothing and reports success.
  if (link.running) return std::nullopt;
  // Kept as well as returned, so that probe can later say why tracking is not running.
  link.start_failure = link.listen_on_socket();
  if (link.start_failure) return link.start_failure;
  link.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (link.wake_fd < 0) {
    link.close_listener();
    link.remove_socket_file();
    link.start_failure = "Cannot start browser tracking: " + errno_text(errno);
    return link.start_failure;
  }
  // Cleared for a start that follows a stop; the new thread would otherwise leave its loop at
  // once.
  link.stopping = false;
  link.running = true;
  link.io = std::thread([&link] { link.run(); });
  return std::nullopt;
}

void BrowserLink::stop() {
  Impl& link = *impl_;
  {
    std::lock_guard lock(link.mutex);
    if (!link.running) return;
    // Set before the wake-up, so the thread finds it true when poll returns.
    link.stopping = true;
    link.wake();
  }
  // Joined without the mutex, which the I/O thread may need to finish its round.
  link.io.join();
  // With the thread gone, the remaining connections can be closed here. Each drop also wakes a
  // close_tabs call that is still waiting for that browser.
  std::lock_guard lock(link.mutex);
  while (!link.connections.empty()) link.drop_connection(link.connections.begin()->first);
  link.close_listener();
  link.remove_socket_file();
  ::close(link.wake_fd);
  link.wake_fd = -1;
  link.running = false;
}

Probe BrowserLink::probe() const {
  const Impl& link = *impl_;
  std::lock_guard lock(link.mutex);
  Probe result;
  if (!link.running) {
    result.error = link.start_failure.value_or("Browser tracking is not running");
    return result;
  }
  if (link.connections.empty()) {
    result.error = kNoBrowserText;
    return result;
  }
  const TimePoint now = link.now();
  const Impl::Connection* newest = nullptr;
  for (const auto& [id, connection] : link.connections) {
    // The limit itself is too old: with a freshness of 15 s, a report aged 14.999 s counts and one
    // aged 15 s does not. A time later than now is refused as well.
    bool fresh =
        connection.has_report && connection.received_at <= now && now - connection.received_at < link.options.freshness;
    if (!fresh || !connection.focused || !connection.domain) continue;
    // Among several focused browsers the latest report wins; on equal times the one that connected
    // first stays.
    if (!newest || connection.received_at > newest->received_at) newest = &connection;
  }
  if (newest) {
    result.domains.push_back(*newest->domain);
    result.active_domain = newest->domain;
  }
  // Connected browsers without a fresh, focused site give a result with no domains and no error
  // set.
  return result;
}

// Returns the sum of the counts the browsers answered: answers of 1 and 2 give 3. If time runs
// out, it returns what has arrived so far.
std::uint64_t BrowserLink::close_tabs(const std::vector<std::string>& domains) {
  std::vector<std::string> wanted = closable_domains(domains);
  if (wanted.empty()) return 0;
  for (auto& domain : wanted) domain = lower_ascii(std::move(domain));
  Impl& link = *impl_;
  // One deadline covers both the sending and the waiting, so a slow send leaves less time for
  // answers.
  const TimePoint deadline = std::chrono::steady_clock::now() + link.options.close_timeout;

  // Register the requests and take copies of the sockets, then send without
  // the lock, so the I/O thread keeps reading while a browser is slow to read.
  std::vector<std::uint64_t> requests;
  std::vector<std::string> lines;
  std::vector<int> sockets;
  {
    std::lock_guard lock(link.mutex);
    if (!link.running || link.connections.empty()) return 0;
    for (const auto& batch : close_batches(wanted)) {
      const std::uint64_t request = link.next_request++;
      requests.push_back(request);
      lines.push_back(json{{"type", "close"}, {"id", request}, {"domains", batch}}.dump() + "\n");
      // Each connected browser owes an answer to each batch. This is noted before anything is
      // sent, so even an immediate answer finds its entry.
      for (const auto& [id, connection] : link.connections) link.pending[request].waiting.insert(id);
    }
    sockets = link.socket_copies();
  }
  for (int socket : sockets) {
    for (const auto& line : lines) {
      if (!send_before(socket, line, deadline)) {
        ::shutdown(socket, SHUT_RDWR);  // the same connection: the I/O thread drops it
        // The failed line may have gone out in part, so anything sent after it would be read as
        // its continuation.
        break;
      }
    }
    ::close(socket);
  }

  std::unique_lock lock(link.mutex);
  // The browser's answer and its disconnection both empty `waiting`, and both notify `answered`,
  // so either can end the wait.
  auto all_answered = [&] {
    return std::all_of(requests.begin(), requests.end(),
                       [&](std::uint64_t request) { return link.pending[request].waiting.empty(); });
  };
  link.answered.wait_until(lock, deadline, all_answered);
  std::uint64_t total = 0;
  for (std::uint64_t request : requests) {
    total += link.pending[request].total;
    link.pending.erase(request);
  }
  return total;
}

void BrowserLink::set_block_rules(const std::vector<ActiveBlock>& blocks) {
  Impl& link = *impl_;
  std::string line = rules_line(blocks);
  // Taken before `mutex`, as in accept_browsers; the opposite order could deadlock. It is held
  // through the sends, so two calls cannot interleave their sets.
  std::lock_guard rules_lock(link.rules_mutex);
  std::vector<int> sockets;
  {
    std::lock_guard lock(link.mutex);
    // An unchanged set is not sent again. Without any browser the line is only stored, and
    // accept_browsers sends it to those that connect later.
    if (line == link.rules) return;
    link.rules = line;
    sockets = link.socket_copies();
  }
  // Shared by all browsers in this call, so together they can delay it by about 2 s, not 2 s each.
  const TimePoint deadline = std::chrono::steady_clock::now() + kRulesSendTimeout;
  for (int socket : sockets) {
    if (!send_before(socket, line, deadline)) ::shutdown(socket, SHUT_RDWR);  // the I/O thread drops it
    ::close(socket);
  }
}

// Hands over each visit once, oldest first, and makes room again under the kMaxPendingVisits
// limit.
std::vector<std::string> BrowserLink::take_blocked_visits() {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> taken(impl_->visits.begin(), impl_->visits.end());
  impl_->visits.clear();
  return taken;
}

// Counts open connections, including browsers that have not reported yet.
std::size_t BrowserLink::browser_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}

// Needs no lock, since the path is set in the constructor and not changed after; the reference is
// valid as long as this object.
const std::filesystem::path& BrowserLink::socket_path() const { return impl_->path; }

}  // namespace sorvane::browser
