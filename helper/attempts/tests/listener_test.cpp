// The listener for real: sockets on 127.0.0.1 and ::1 (free ports picked by
// the kernel), real clients, openssl s_client for a real ClientHello.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "helper/attempts/attempt_listener.hpp"
#include "helper/attempts/tests/client_hello.hpp"

namespace sorvane::attempts {
namespace {

using namespace std::chrono_literals;

// Generous bounds for things that take milliseconds, so a loaded machine does
// not fail the tests; nothing here measures speed.
constexpr auto patience = 10s;

const std::vector<std::string> loopbacks = {"127.0.0.1", "::1"};

std::string request_for(const std::string& name) {
  return "GET /some/page HTTP/1.1\r\nHost: " + name + "\r\nUser-Agent: test\r\nAccept: */*\r\n\r\n";
}

// The daemon's side: a fixed list (with www. twins) and the attempts counted.
class Recorder {
 public:
  explicit Recorder(std::set<std::string> blocked) : blocked_(std::move(blocked)) {}

  ListenerCallbacks callbacks() {
    return {
        [this](std::string_view name) {
          const std::string text(name);
          return blocked_.contains(text) || (text.starts_with("www.") && blocked_.contains(text.substr(4)));
        },
        [this](std::string_view name) {
          std::lock_guard lock(mutex_);
          attempts_.emplace_back(name);
          changed_.notify_all();
        },
        {},
    };
  }

  std::vector<std::string> attempts() {
    std::lock_guard lock(mutex_);
    return attempts_;
  }

  // The attempts once there are `count` of them (or what there is after a while).
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, patience, [&] { return attempts_.size() >= count; });
    return attempts_;
  }

 private:
  std::set<std::string> blocked_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> attempts_;
};

// A connected client socket with a receive time-out, closed on destruction.
class Client {
 public:
  Client(const std::string& address, std::uint16_t port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      length = sizeof *v6;
    }
    fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{static_cast<time_t>(patience.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0;
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // Everything until the server closes; `closed` tells whether it did (an
  // orderly end or a reset) before the receive time-out.
  struct Received {
    std::string bytes;
    bool closed = false;
  };
  Received read_to_end() {
    Received result;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got > 0) {
        result.bytes.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      result.closed = got == 0 || errno == ECONNRESET;
      return result;
    }
  }

  // True when the server has sent or closed something by now.
  bool has_news() const {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

ListenerOptions test_options() {
  ListenerOptions options;
  options.addresses = loopbacks;
  options.http_port = 0;
  options.https_port = 0;
  options.same_attempt_window = 0ms;  // every connection counts, unless a test says otherwise
  return options;
}

class ListenerTest : public ::testing::Test {
 protected:
  void start(ListenerOptions options = test_options()) {
    listener_ = std::make_unique<AttemptListener>(std::move(options), recorder_.callbacks());
    listener_->start();
    ASSERT_EQ(listener_->status(), (ListenerStatus{"ok", "ok"}));
    ASSERT_NE(listener_->http_port(), 0);
    ASSERT_NE(listener_->https_port(), 0);
  }

  Recorder recorder_{{"blocked.example", "other.example"}};
  std::unique_ptr<AttemptListener> listener_;
};

std::string body_of(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

TEST_F(ListenerTest, HttpRequestForABlockedNameIsCountedAndGetsTheBlockPage) {
  start();
  const std::vector<std::string> names = {"blocked.example", "www.blocked.example"};
  for (const std::string& address : loopbacks) {
    for (const std::string& name : names) {
      Client client(address, listener_->http_port());
      ASSERT_TRUE(client.connected()) << address;
      client.send(request_for(name));
      const Client::Received received = client.read_to_end();
      ASSERT_TRUE(received.closed) << address;
      const std::string& response = received.bytes;
      EXPECT_TRUE(response.starts_with("HTTP/1.1 403 Forbidden\r\n")) << response;
      EXPECT_NE(response.find("\r\nConnection: close\r\n"), std::string::npos);
      EXPECT_NE(response.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
      const std::string body = body_of(response);
      EXPECT_NE(response.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
      EXPECT_NE(body.find("<h1>blocked by Sorvane</h1>"), std::string::npos);
      EXPECT_NE(body.find("<p>" + name + "</p>"), std::string::npos);
    }
  }
  EXPECT_EQ(recorder_.attempts(), (std::vector<std::string>{"blocked.example", "www.blocked.example", "blocked.example",
                                                            "www.blocked.example"}));
}

TEST_F(ListenerTest, RequestArrivingInPiecesIsCounted) {
  start();
  Client client("::1", listener_->http_port());
  const std::string request = request_for("Other.Example:80");
  for (std::size_t at = 0; at < request.size(); at += 9) {
    client.send(request.substr(at, 9));
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(client.read_to_end().bytes.starts_with("HTTP/1.1 403 "));
  EXPECT_EQ(recorder_.attempts(), std::vector<std::string>{"other.example"});
}

TEST_F(ListenerTest, TlsClientHelloIsCountedAndClosed) {
  start();
  const std::string hello =
      testing::in_records(testing::client_hello_message({.server_names = {{0, "www.blocked.example"}}}), 100);
  for (const std::string& address : loopbacks) {
    Client client(address, listener_->https_port());
    client.send(hello.substr(0, 150));  // the hello in two reads
    std::this_thread::sleep_for(20ms);
    client.send(hello.substr(150));
    const Client::Received received = client.read_to_end();
    EXPECT_TRUE(received.closed) << address;
    EXPECT_EQ(received.bytes, "") << address;
  }
  EXPECT_EQ(recorder_.attempts(), (std::vector<std::string>{"www.blocked.example", "www.blocked.example"}));
}

TEST_F(ListenerTest, OpensslClientHelloIsCountedAndClosed) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
  start();
  for (const std::string& address : loopbacks) {
    const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    const std::string command = "timeout 20 openssl s_client -connect " + host + ":" +
                                std::to_string(listener_->https_port()) +
                                " -servername blocked.example </dev/null >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the handshake fails at once (124 would be the time-out)";
  }
  EXPECT_EQ(recorder_.wait_for(2), (std::vector<std::string>{"blocked.example", "blocked.example"}));
}

TEST_F(ListenerTest, NamesNotBlockedAreNotCounted) {
  start();
  struct Probe {
    std::string label;
    bool tls;
    std::string bytes;
    std::string reply_start;  // for HTTP
  };
  const std::vector<Probe> probes = {
      {"allowed HTTP name", false, request_for("allowed.example"), "HTTP/1.1 404 Not Found\r\n"},
      {"sub-domain of a blocked name", false, request_for("sub.blocked.example"), "HTTP/1.1 404 Not Found\r\n"},
      {"IP literal", false, request_for("127.0.0.1"), "HTTP/1.1 400 Bad Request\r\n"},
      {"not HTTP", false, "\x16\x03\x01\x00\x10 junk junk junk", "HTTP/1.1 400 Bad Request\r\n"},
      {"allowed TLS name", true, testing::client_hello({.server_names = {{0, "allowed.example"}}}), ""},
      {"TLS without a name", true, testing::client_hello({.server_names = {}}), ""},
      {"not TLS", true, request_for("blocked.example"), ""},
  };
  for (const Probe& probe : probes) {
    Client client("127.0.0.1", probe.tls ? listener_->https_port() : listener_->http_port());
    client.send(probe.bytes);
    const Client::Received received = client.read_to_end();
    EXPECT_TRUE(received.closed) << probe.label;
    EXPECT_TRUE(received.bytes.starts_with(probe.reply_start)) << probe.label << ": " << received.bytes;
    if (probe.tls) {
      EXPECT_EQ(received.bytes, "") << probe.label;
    }
  }
  EXPECT_EQ(recorder_.attempts(), std::vector<std::string>{});
}

TEST_F(ListenerTest, ConnectionsForANameSoonAfterItsAttemptBelongToIt) {
  ListenerOptions options = test_options();
  options.same_attempt_window = 1h;
  start(options);
  const std::vector<std::pair<std::uint16_t, std::string>> connections = {
      {listener_->http_port(), request_for("blocked.example")},
      {listener_->https_port(), testing::client_hello()},
      {listener_->http_port(), request_for("blocked.example")},
      {listener_->http_port(), request_for("www.blocked.example")},
      {listener_->https_port(), testing::client_hello()},
  };
  for (const auto& [port, bytes] : connections) {
    Client client("127.0.0.1", port);
    client.send(bytes);
    EXPECT_TRUE(client.read_to_end().closed);
  }
  EXPECT_EQ(recorder_.attempts(), (std::vector<std::string>{"blocked.example", "www.blocked.example"}));
}

TEST_F(ListenerTest, ANameCountsAgainOnceItsAttemptIsOver) {
  ListenerOptions options = test_options();
  options.same_attempt_window = 200ms;
  start(options);
  for (int i = 0; i < 2; ++i) {
    Client client("::1", listener_->http_port());
    client.send(request_for("blocked.example"));
    EXPECT_TRUE(client.read_to_end().bytes.starts_with("HTTP/1.1 403 "));
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(recorder_.attempts(), (std::vector<std::string>{"blocked.example", "blocked.example"}));
}

TEST_F(ListenerTest, SlowClientIsClosedAfterTheTimeOutWhileOthersAreServed) {
  ListenerOptions options = test_options();
  options.connection_timeout = 1500ms;
  start(options);

  Client slow("127.0.0.1", listener_->http_port());
  slow.send("GET / HTTP/1.1\r\nHost: blocked.exa");  // and then nothing

  Client other("127.0.0.1", listener_->http_port());
  other.send(request_for("blocked.example"));
  EXPECT_TRUE(other.read_to_end().bytes.starts_with("HTTP/1.1 403 "));
  EXPECT_FALSE(slow.has_news()) << "the slow client is still waited for while the other is served";

  const Client::Received received = slow.read_to_end();
  EXPECT_TRUE(received.closed);
  EXPECT_EQ(received.bytes, "");
  EXPECT_EQ(recorder_.attempts(), std::vector<std::string>{"blocked.example"});
}

TEST_F(ListenerTest, HeadsOverTheCapAreClosedUncounted) {
  ListenerOptions options = test_options();
  options.max_head_bytes = 1024;
  start(options);
  const std::string padding = "X-Padding: " + std::string(1100, 'a') + "\r\n";
  const std::vector<std::pair<std::uint16_t, std::string>> cases = {
      {listener_->http_port(), "GET / HTTP/1.1\r\n" + padding + "Host: blocked.example\r\n\r\n"},
      {listener_->https_port(), testing::client_hello({.cipher_suite_count = 600})},
  };
  for (const auto& [port, bytes] : cases) {
    Client client("::1", port);
    client.send(bytes.substr(0, 1200));  // the listener stops reading at its cap
    const Client::Received received = client.read_to_end();
    EXPECT_TRUE(received.closed);
    EXPECT_EQ(received.bytes, "");
  }
  EXPECT_EQ(recorder_.attempts(), std::vector<std::string>{});
}

TEST_F(ListenerTest, ConnectionsOverTheCapAreClosedAtOnce) {
  ListenerOptions options = test_options();
  options.max_connections = 2;
  options.connection_timeout = 60s;
  start(options);

  // All on one listening socket, so they are accepted in the order they came.
  auto idle_one = std::make_unique<Client>("127.0.0.1", listener_->http_port());
  Client idle_two("127.0.0.1", listener_->http_port());
  Client over_the_cap("127.0.0.1", listener_->http_port());
  over_the_cap.send(request_for("blocked.example"));
  const Client::Received refused = over_the_cap.read_to_end();
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.bytes, "");
  EXPECT_FALSE(idle_two.has_news());

  // A place frees up once one leaves.
  idle_one.reset();
  std::string served;
  for (auto until = std::chrono::steady_clock::now() + patience;
       served.empty() && std::chrono::steady_clock::now() < until;) {
    Client next("127.0.0.1", listener_->http_port());
    next.send(request_for("blocked.example"));
    served = next.read_to_end().bytes;
  }
  EXPECT_TRUE(served.starts_with("HTTP/1.1 403 "));
  EXPECT_EQ(recorder_.attempts(), std::vector<std::string>{"blocked.example"});
}

// A listening socket on 127.0.0.1 that holds a port, as another server would.
class PortHolder {
 public:
  PortHolder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 1) != 0) return;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~PortHolder() { release(); }
  std::uint16_t port() const { return port_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(ListenerTest, PortInUseIsReportedTheOtherServesAndItIsTakenOnceFree) {
  PortHolder holder;
  ASSERT_NE(holder.port(), 0);
  ListenerOptions options = test_options();
  options.addresses = {"127.0.0.1"};
  options.http_port = holder.port();
  options.bind_retry_interval = 100ms;
  listener_ = std::make_unique<AttemptListener>(options, recorder_.callbacks());
  listener_->start();

  const std::string in_use = "127.0.0.1:" + std::to_string(holder.port()) + ": Address already in use";
  EXPECT_EQ(listener_->status(), (ListenerStatus{in_use, "ok"}));
  EXPECT_EQ(listener_->http_port(), 0);
  Client tls("127.0.0.1", listener_->https_port());
  tls.send(testing::client_hello());
  EXPECT_TRUE(tls.read_to_end().closed);
  EXPECT_EQ(recorder_.attempts(), std::vector<std::string>{"blocked.example"});

  holder.release();
  for (auto until = std::chrono::steady_clock::now() + patience;
       listener_->status().http != "ok" && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(listener_->status(), (ListenerStatus{"ok", "ok"}));
  Client http("127.0.0.1", options.http_port);
  http.send(request_for("blocked.example"));
  EXPECT_TRUE(http.read_to_end().bytes.starts_with("HTTP/1.1 403 "));
  EXPECT_EQ(recorder_.attempts(), (std::vector<std::string>{"blocked.example", "blocked.example"}));
}

TEST_F(ListenerTest, AddressesThatCannotBeUsedAreReportedAndTheRestServes) {
  ListenerOptions options = test_options();
  options.addresses = {"127.0.0.1", "192.0.2.1", "not-an-address"};
  listener_ = std::make_unique<AttemptListener>(options, recorder_.callbacks());
  listener_->start();
  const ListenerStatus status = listener_->status();
  const std::string port = std::to_string(listener_->http_port());
  EXPECT_EQ(status.http, "192.0.2.1:" + port + ": Cannot assign requested address; not-an-address:" + port +
                             ": not a numeric IP address");
  Client client("127.0.0.1", listener_->http_port());
  client.send(request_for("blocked.example"));
  EXPECT_TRUE(client.read_to_end().bytes.starts_with("HTTP/1.1 403 "));
}

TEST_F(ListenerTest, StopClosesEverything) {
  start();
  const std::uint16_t port = listener_->http_port();
  Client waiting("127.0.0.1", port);
  waiting.send("GET / HT");
  listener_->stop();
  EXPECT_EQ(listener_->status(), (ListenerStatus{"stopped", "stopped"}));
  EXPECT_TRUE(waiting.read_to_end().closed);
  EXPECT_FALSE(Client("127.0.0.1", port).connected());
  EXPECT_FALSE(Client("::1", port).connected());
  listener_->stop();  // again: nothing happens
  EXPECT_THROW(listener_->start(), std::logic_error);
}

}  // namespace
}  // namespace sorvane::attempts
