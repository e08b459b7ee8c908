/*
 * Runs a single poll loop over the listening socket, a signalfd, an inotify descriptor, the
 * attempt listener and the connected clients. open() has to succeed before run(). A client's bytes
 * go from read_from() into its in buffer, handle_lines() cuts out a line and gets the answer from
 * the Service, and write_to() sends it from the out buffer. Delayed work is kept as optional time
 * points, which poll_timeout_ms() turns into the wait and run_timers() carries out. The Service
 * and the Log are held by reference, so both must outlive the Server.
 */
#include "server.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <list>
#include <map>
#include <optional>

#include "allowed_users.hpp"
#include "files.hpp"
#include "log.hpp"
#include "protocol.hpp"
#include "repeat_limiter.hpp"
#include "service.hpp"

namespace sorvane::helper {
namespace {

using Clock = std::chrono::steady_clock;

// A file event is acted on after this quiet time, so a burst of writes by an
// editor leads to one check.
constexpr std::chrono::milliseconds kHostsSettle{100};
// Attempt records are saved at most this often.
constexpr std::chrono::milliseconds kAttemptsSaveDelay{1000};
constexpr std::size_t kReadChunk = 64 * 1024;

// One accepted connection. While out holds bytes or close_after_write is set, no new line is
// handled. The deadline moves forward with each answer and each successful send but not with
// received bytes, so a client that trickles a line in without finishing it still times out.
struct Client {
  int fd = -1;
  uid_t uid = 0;
  std::string in;
  std::string out;
  bool close_after_write = false;
  bool eof = false;  // the client will send nothing more
  Clock::time_point deadline;
};

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

struct Server::Impl {
  ServerOptions options;
  Service& service;
  Log& log;
  int listen_fd = -1;
  int signal_fd = -1;
  int inotify_fd = -1;
  int file_watch = -1;
  ino_t socket_inode = 0;
  std::list<Client> clients;
  std::map<uid_t, std::size_t> clients_per_uid;
  RepeatLimiter notices;
  std::optional<Clock::time_point> hosts_check_at;
  std::optional<Clock::time_point> attempts_save_at;
  bool stopping = false;

  Impl(ServerOptions o, Service& s, Log& l) : options(std::move(o)), service(s), log(l), notices(l) {}

  ~Impl() {
    for (Client& client : clients) ::close(client.fd);
    if (listen_fd >= 0) {
      ::close(listen_fd);
      // The path may by now hold another helper's socket, so the file is removed only when its
      // inode is the one bound here. After a failed bind socket_inode is still 0 and the file
      // stays.
      struct stat info {};
      if (::lstat(options.socket_path.c_str(), &info) == 0 && info.st_ino == socket_inode) {
        ::unlink(options.socket_path.c_str());
      }
    }
    for (int fd : {signal_fd, inotify_fd}) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool open_socket() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for a closing NUL: sun_path has 108 bytes on Linux, so 107 characters
    // fit and 108 do not. The zeroed address supplies the NUL.
    if (options.socket_path.size() >= sizeof address.sun_path) {
      log.error("socket path too long: " + options.socket_path);
      return false;
    }
    options.socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (!clear_stale_socket(address)) return false;
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      log.error("cannot bind " + options.socket_path + ": " + errno_text(errno));
      return false;
    }
    struct stat info {};
    ::lstat(options.socket_path.c_str(), &info);
    socket_inode = info.st_ino;
    // Everyone may connect; who may be served is decided by the peer's uid.
    ::chmod(options.socket_path.c_str(), 0666);
    if (::listen(listen_fd, 64) != 0) {
      log.error("cannot listen on " + options.socket_path + ": " + errno_text(errno));
      return false;
    }
    return true;
  }

  // A socket file left by a helper that died is removed; one that answers
  // belongs to a running helper, and anything else is not ours to delete.
  bool clear_stale_socket(const sockaddr_un& address) {
    struct stat info {};
    if (::lstat(options.socket_path.c_str(), &info) != 0) return true;
    if (!S_ISSOCK(info.st_mode)) {
      log.error(options.socket_path + " exists and is not a socket");
      return false;
    }
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answered =
        probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) ::close(probe);
    if (answered) {
      log.error("another helper is already listening on " + options.socket_path);
      return false;
    }
    ::unlink(options.socket_path.c_str());
    return true;
  }

  bool open_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    // Unless the signals are blocked beforehand, they take their default action instead of being
    // read from this descriptor.
    signal_fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    return signal_fd >= 0;
  }

  void open_watch() {
    inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd < 0) {
      log.warn("no file watch on the hosts file: " + errno_text(errno));
      return;
    }
    const std::string dir = directory_of(options.hosts_path);
    if (::inotify_add_watch(inotify_fd, dir.c_str(),
                            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY) < 0) {
      log.warn("cannot watch " + dir + ": " + errno_text(errno));
    }
    watch_file();
  }

  // The file itself is watched too: a bind-mounted file's changes are not seen
  // through its directory. Called again after each check, as a rename gives
  // the path a new inode.
  void watch_file() {
    if (inotify_fd < 0) return;
    file_watch = ::inotify_add_watch(inotify_fd, options.hosts_path.c_str(),
                                     IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
  }

  void read_watch_events() {
    alignas(inotify_event) char buffer[8192];
    const std::string name = base_name(options.hosts_path);
    bool relevant = false;
    for (;;) {
      const ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // An event on the watched file itself carries no name and is told by its watch descriptor.
        // One from the directory names the entry, and entries other than the hosts file are
        // ignored.
        const bool about_file = event->len == 0 ? event->wd == file_watch : name == event->name;
        // After a queue overflow events are lost, so the file is checked in case one of them was
        // about it.
        if (about_file || (event->mask & IN_Q_OVERFLOW)) relevant = true;
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    // The first event sets the time and later ones leave it: events at 0, 40 and 90 ms give one
    // check at about 100 ms, and a steady stream of writes cannot put it off.
    if (relevant && !hosts_check_at) hosts_check_at = Clock::now() + kHostsSettle;
  }

  // A refused peer is answered and closed here, without a byte of it read, so
  // that nobody outside the allowed users can hold a slot or memory; an
  // allowed user holds at most max_clients_per_uid of the slots.
  void accept_clients() {
    for (;;) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      ucred peer{};
      socklen_t length = sizeof peer;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        notices.warn("credentials", 0, "cannot read a peer's credentials: " + errno_text(errno));
        ::close(fd);
        continue;
      }
      if (!is_allowed_user(peer.uid, options.allowed_users_path)) {
        refuse(fd, peer.uid, "not_allowed",
               "uid " + std::to_string(peer.uid) + " may not use the Sorvane helper; nothing was changed",
               "refused a client: uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) +
                   ") is not in " + options.allowed_users_path);
        continue;
      }
      // Either limit refuses: with the defaults, a user's 17th connection is refused even while
      // the other 48 slots are free.
      if (clients.size() >= options.max_clients || clients_per_uid[peer.uid] >= options.max_clients_per_uid) {
        refuse(fd, peer.uid, "busy", "too many connections at once; try again",
               "too many connections from uid " + std::to_string(peer.uid) + "; connection closed");
        continue;
      }
      Client client;
      client.fd = fd;
      client.uid = peer.uid;
      client.deadline = Clock::now() + options.client_timeout;
      ++clients_per_uid[peer.uid];
      clients.push_back(std::move(client));
    }
  }

  // One answer, sent only if the socket takes it at once, then closed.
  void refuse(int fd, uid_t uid, const std::string& code, const std::string& message, const std::string& note) {
    const std::string answer = error_answer({code, message});
    // MSG_NOSIGNAL keeps a peer that has already gone from raising SIGPIPE, which would end the
    // process by default. The result is ignored, as the connection is closed either way.
    [[maybe_unused]] const auto sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    notices.warn(code, uid, note);
  }

  // Answers every whole line in the input while nothing is waiting to be sent,
  // so answers stay in order and a client that does not read them stops being
  // read from.
  void handle_lines(Client& client) {
    while (client.out.empty() && !client.close_after_write) {
      const auto newline = client.in.find('\n');
      if (newline == std::string::npos) {
        if (client.in.size() > kMaxLineBytes) reject_oversize(client);
        return;
      }
      if (newline > kMaxLineBytes) {
        reject_oversize(client);
        return;
      }
      // line points into client.in, so the erase has to come after answer() is done with it.
      const std::string_view line(client.in.data(), newline);
      client.out = answer(line, client.uid);
      client.in.erase(0, newline + 1);
      client.deadline = Clock::now() + options.client_timeout;
    }
  }

  std::string answer(std::string_view line, uid_t uid) {
    const ParsedRequest parsed = parse_request(line);
    if (const auto* error = std::get_if<ProtocolError>(&parsed)) {
      // All parse errors of a uid share the kind bad_request whatever their code, so a client that
      // varies its mistakes still falls under one count.
      notices.warn("bad_request", uid,
                   "bad request from uid " + std::to_string(uid) + " refused (" + error->code + "): " + error->message);
      return error_answer(*error);
    }
    const Request& request = std::get<Request>(parsed);
    if (request.op == Op::RecordAttempt) schedule_attempts_save();
    return service.handle(request, uid);
  }

  void reject_oversize(Client& client) {
    notices.warn("too_large", client.uid,
                 "request line over the cap from uid " + std::to_string(client.uid) + "; connection closed");
    // The rest of the input is dropped, because where the next request starts is unknown.
    // write_to() asks for the close once the answer is out.
    client.in.clear();
    client.out = error_answer({"too_large", "request line over 1 MiB"});
    client.close_after_write = true;
  }

  // False when the client is to be dropped.
  bool read_from(Client& client) {
    char buffer[kReadChunk];
    for (;;) {
      const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
      if (n == 0) {
        client.eof = true;
        return true;
      }
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      client.in.append(buffer, static_cast<std::size_t>(n));
      // The cap plus one leaves room for the newline: a line of exactly 1048576 bytes with its
      // '\n' is 1048577 bytes and still passes. Stopping here bounds how much one fast sender can
      // add in a round.
      if (client.in.size() > kMaxLineBytes + 1) return true;  // handle_lines rejects it
    }
  }

  bool write_to(Client& client) {
    while (!client.out.empty()) {
      const ssize_t n = ::send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      client.out.erase(0, static_cast<std::size_t>(n));
      client.deadline = Clock::now() + options.client_timeout;
    }
    return !client.close_after_write;
  }

  // The earliest pending time decides the wait, and -1 waits without limit when there is none.
  // Rounding up matters: 0.4 ms cut down to 0 would make the loop spin until the time came. An
  // overdue time gives 0, and a wait cut to 60 seconds just leads to a round that finds nothing
  // due yet.
  int poll_timeout_ms(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    auto consider = [&](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
    for (const Client& client : clients) consider(client.deadline);
    if (hosts_check_at) consider(*hosts_check_at);
    if (attempts_save_at) consider(*attempts_save_at);
    if (const auto service_deadline = service.next_deadline()) consider(*service_deadline);
    if (const auto summary = notices.next_summary()) consider(*summary);
    if (!next) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
  }

  void run_timers(Clock::time_point now) {
    if (hosts_check_at && *hosts_check_at <= now) {
      hosts_check_at.reset();
      service.enforce("the file changed");
      watch_file();
    }
    if (attempts_save_at && *attempts_save_at <= now) {
      attempts_save_at.reset();
      service.save_attempts_if_changed();
    }
    // The listener can have work due without any descriptor event, so its deadline is served here
    // as well as after poll().
    if (const auto due = service.next_deadline(); due && *due <= now && service.process_listener()) {
      schedule_attempts_save();
    }
    notices.summarize_due(now);
  }

  void run() {
    std::vector<pollfd> fds;
    while (!stopping) {
      // Rebuilt each round, as clients come and go. The first four places are fixed and read by
      // index below; the clients follow in list order.
      fds.clear();
      fds.push_back({listen_fd, POLLIN, 0});
      fds.push_back({signal_fd, POLLIN, 0});
      // poll() skips a negative descriptor and leaves its revents 0, so a missing inotify or
      // listener descriptor needs no special case.
      fds.push_back({inotify_fd, static_cast<short>(inotify_fd >= 0 ? POLLIN : 0), 0});
      fds.push_back({service.listener_fd(), service.listener_events(), 0});
      const std::size_t first_client = fds.size();
      for (const Client& client : clients) {
        // A client with an answer waiting is polled for writing only. After its end of input it is
        // not polled for reading, as that would report ready in every round.
        const bool reading = client.out.empty() && !client.close_after_write && !client.eof;
        const short wanted = reading ? POLLIN : (client.out.empty() ? 0 : POLLOUT);
        fds.push_back({client.fd, wanted, 0});
      }
      const int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms(Clock::now()));
      if (ready < 0 && errno != EINTR) {
        log.error("poll failed: " + errno_text(errno));
        break;
      }
      if (fds[1].revents & POLLIN) on_signal();
      if (fds[2].revents & POLLIN) read_watch_events();
      if (fds[3].revents != 0 && service.process_listener()) schedule_attempts_save();
      // Comes before accept_clients(), so that the client list still matches the order in fds.
      serve_clients(fds, first_client);
      if (fds[0].revents & POLLIN) accept_clients();
      run_timers(Clock::now());
    }
    // Saves attempts whose one-second delay had not run out when the loop ended.
    service.save_attempts_if_changed();
  }

  void serve_clients(const std::vector<pollfd>& fds, std::size_t first) {
    const auto now = Clock::now();
    std::size_t index = first;
    // index moves on in every round, also past an erased client, so it stays in step with fds.
    for (auto it = clients.begin(); it != clients.end(); ++index) {
      Client& client = *it;
      bool keep = true;
      // Clients accepted after the poll have no entry yet.
      const short events = index < fds.size() ? fds[index].revents : 0;
      if (events & (POLLIN | POLLHUP | POLLERR)) keep = read_from(client);
      if (keep) handle_lines(client);
      // Tries to send at once what handle_lines() just produced; what the socket does not take
      // waits for POLLOUT.
      if (keep && (events & POLLOUT || !client.out.empty())) keep = write_to(client);
      // After the client's end of input, its last whole requests are answered.
      if (keep && client.eof && client.out.empty() && client.in.find('\n') == std::string::npos) keep = false;
      if (keep && client.deadline <= now) {
        notices.warn("timed_out", client.uid,
                     "client uid " + std::to_string(client.uid) + " timed out; connection closed");
        keep = false;
      }
      if (keep) {
        ++it;
      } else {
        ::close(client.fd);
        if (--clients_per_uid[client.uid] == 0) clients_per_uid.erase(client.uid);
        it = clients.erase(it);
      }
    }
  }

  void on_signal() {
    signalfd_siginfo info{};
    // Each read yields one signal, and the loop takes all that are pending. stopping is looked at
    // only at the top of the loop in run(), so the current round still serves its clients.
    while (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGHUP) {
        log.reopen();
        log.info("log reopened (SIGHUP)");
        continue;
      }
      log.info("signal " + std::to_string(info.ssi_signo) + " received; stopping");
      stopping = true;
    }
  }

  void schedule_attempts_save() {
    // Changes at 0, 300 and 900 ms lead to one save at about 1000 ms, as a pending time is not
    // moved.
    if (!attempts_save_at) attempts_save_at = Clock::now() + kAttemptsSaveDelay;
  }
};

Server::Server(ServerOptions options, Service& service, Log& log)
    : impl_(std::make_unique<Impl>(std::move(options), service, log)) {}

Server::~Server() = default;

bool Server::open() {
  if (!impl_->open_signals()) {
    impl_->log.error("cannot set up signal handling: " + errno_text(errno));
    return false;
  }
  if (!impl_->open_socket()) return false;
  impl_->open_watch();
  return true;
}

void Server::run() { impl_->run(); }

}  // namespace sorvane::helper
