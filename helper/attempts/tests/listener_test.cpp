// The listener for real: listening sockets on loopback addresses (free ports
// picked by the kernel) handed to it as the daemon would, real clients of
// root and of uid 65534, openssl s_client for a real ClientHello.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "helper/attempts/attempt_listener.hpp"
#include "helper/attempts/tests/client_hello.hpp"
#include "helper/attempts/tests/test_sockets.hpp"

namespace sorvane::helper::attempts {
namespace {

using namespace std::chrono_literals;
using testing::as_user;
using testing::Client;
using testing::ListeningSocket;
using testing::nobody_uid;
using testing::patience;

using Attempt = std::pair<uid_t, std::string>;
using Attempts = std::vector<Attempt>;

// Runs an AttemptListener inside the test process and talks to it over loopback. start() gives it
// two fresh sockets and the Recorder's callbacks, which say what is blocked and collect attempts
// and log lines. The listener works while the test thread waits on a client, hence the Recorder's
// lock. A test sends a request or ClientHello, reads until the connection is closed and then
// compares attempts(), often without waiting, so an attempt has to be counted before its
// connection closes.
std::string request_for(const std::string& name) {
  return "GET /some/page HTTP/1.1\r\nHost: " + name + "\r\nUser-Agent: test\r\nAccept: */*\r\n\r\n";
}

// The response must contain the empty line that ends its head; the 4 skips its "\r\n\r\n".
std::string body_of(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

// The daemon's side: fixed lists per uid (with www. twins), the attempts
// counted and the lines logged.
class Recorder {
 public:
  explicit Recorder(std::map<uid_t, std::set<std::string>> blocked) : blocked_(std::move(blocked)) {}

  // The three callbacks are, in order, the question whether a uid blocks a name, the counting of
  // an attempt and the logging of a line. They hold a pointer to this Recorder, which therefore
  // has to outlive the listener.
  ListenerCallbacks callbacks() {
    return {
        [this](uid_t uid, std::string_view name) {
          const auto list = blocked_.find(uid);
          // A uid without a list blocks nothing.
          if (list == blocked_.end()) return false;
          const std::string text(name);
          return list->second.contains(text) || (text.starts_with("www.") && list->second.contains(text.substr(4)));
        },
        [this](uid_t uid, std::string_view name) {
          std::lock_guard lock(mutex_);
          attempts_.emplace_back(uid, name);
          changed_.notify_all();
        },
        [this](std::string_view line) {
          std::lock_guard lock(mutex_);
          logs_.emplace_back(line);
          changed_.notify_all();
        },
    };
  }

  Attempts attempts() {
    // Returns a copy made under the lock, so the caller can compare it while the listener goes on
    // adding.
    std::lock_guard lock(mutex_);
    return attempts_;
  }

  // The attempts once there are `count` of them (or what there is after a while).
  Attempts wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The condition is checked before the first wait, so attempts that are already there return at
    // once. After a time-out the caller still gets the list and its comparison shows what is
    // missing.
    changed_.wait_for(lock, patience, [&] { return attempts_.size() >= count; });
    return attempts_;
  }

  // The first line logged that contains `text`, waiting for it a while.
  std::string wait_for_log(const std::string& text) {
    std::unique_lock lock(mutex_);
    std::string found;
    changed_.wait_for(lock, patience, [&] {
      const auto line =
          std::find_if(logs_.begin(), logs_.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
      // Copies the line while the lock is held, since logs_ may move its strings as it grows. An
      // empty result means that no such line came in time.
      if (line != logs_.end()) found = *line;
      return !found.empty();
    });
    return found;
  }

 private:
  // Not changed after construction, which is why the first callback reads it without the lock.
  std::map<uid_t, std::set<std::string>> blocked_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Attempts attempts_;
  std::vector<std::string> logs_;
};

ListenerOptions test_options() {
  ListenerOptions options;
  options.same_attempt_window = 0ms;  // every connection counts, unless a test says otherwise
  return options;
}

class ListenerTest : public ::testing::Test {
 protected:
  // Root blocks two names, uid 65534 one of them.
  Recorder recorder_{{{0, {"blocked.example", "other.example"}}, {nobody_uid, {"blocked.example"}}}};
  // Declared after recorder_ and so destroyed before it: the listener is gone before the object
  // its callbacks use.
  std::unique_ptr<AttemptListener> listener_;
  std::uint16_t http_port_ = 0;
  std::uint16_t tls_port_ = 0;

  // The default options count each connection; a test about the window or the limits passes its
  // own.
  void start(ListenerOptions options = test_options()) {
    listener_ = std::make_unique<AttemptListener>(std::move(options), recorder_.callbacks());
    serve_new_sockets();
  }

  // Can be called again on a running listener, which then gets new ports; a test that still needs
  // the old ones must copy them first.
  void serve_new_sockets() {
    ListeningSocket http;
    ListeningSocket tls;
    // A failed ASSERT leaves this method only, and the calling test goes on.
    ASSERT_NE(http.port(), 0);
    ASSERT_NE(tls.port(), 0);
    http_port_ = http.port();
    tls_port_ = tls.port();
    listener_->serve(http.release(), tls.release());
  }

  // A client connected as `uid` (root's on this thread for 0).
  static std::unique_ptr<Client> client_of(uid_t uid, std::uint16_t port) {
    std::unique_ptr<Client> client;
    // The connection has to be made inside as_user, since the uid that counts is the one that owns
    // the client's socket.
    const auto connect = [&] { client = std::make_unique<Client>("127.0.0.1", port); };
    if (uid == 0) {
      connect();
    } else if (!as_user(uid, connect)) {
      // Records the failure and still returns a client, as root, so callers can use the pointer
      // without a check.
      ADD_FAILURE() << "cannot switch to uid " << uid;
      return std::make_unique<Client>("127.0.0.1", port);
    }
    return client;
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "clients of another uid need root";
  }
};

TEST_F(ListenerTest, HttpRequestForABlockedNameIsCountedAndGetsTheBlockPage) {
  start();
  for (const std::string name : {"blocked.example", "www.blocked.example"}) {
    Client client("127.0.0.1", http_port_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(request_for(name)));
    const Client::Received received = client.read_to_end();
    ASSERT_TRUE(received.closed);
    const std::string& response = received.bytes;
    EXPECT_TRUE(response.starts_with("HTTP/1.1 403 Forbidden\r\n")) << response;
    EXPECT_NE(response.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_NE(response.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    const std::string body = body_of(response);
    // The length is compared with the body really received, so a page cut short or a wrong count
    // would show.
    EXPECT_NE(response.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(body.find("<h1>blocked by Sorvane</h1>"), std::string::npos);
    EXPECT_NE(body.find("<p>" + name + "</p>"), std::string::npos);
  }
  EXPECT_EQ(recorder_.attempts(), (Attempts{{0, "blocked.example"}, {0, "www.blocked.example"}}));
}

TEST_F(ListenerTest, AttemptsCountForTheUidThatConnectedWhenItsListBlocksTheName) {
  start();
  struct Case {
    uid_t uid;
    bool tls;
    // A name that is on one list but not on the other tells whether the listener asked for the
    // right uid.
    std::string name;
    std::string reply_start;  // for HTTP
  };
  const std::vector<Case> cases = {
      {nobody_uid, false, "blocked.example", "HTTP/1.1 403 "},
      {nobody_uid, false, "other.example", "HTTP/1.1 404 "},  // on root's list only
      {nobody_uid, true, "www.blocked.example", ""},
      {nobody_uid, true, "other.example", ""},
      {0, false, "other.example", "HTTP/1.1 403 "},
      {0, true, "other.example", ""},
  };
  for (const Case& c : cases) {
    const auto client = client_of(c.uid, c.tls ? tls_port_ : http_port_);
    ASSERT_TRUE(client->connected());
    client->send(c.tls ? testing::client_hello({.server_names = {{0, c.name}}}) : request_for(c.name));
    const Client::Received received = client->read_to_end();
    EXPECT_TRUE(received.closed) << c.uid << " " << c.name;
    // For TLS the expected start is empty and matches anything; there the closing and the attempts
    // below are what is checked.
    EXPECT_TRUE(received.bytes.starts_with(c.reply_start)) << c.uid << " " << c.name << ": " << received.bytes;
  }
  // Four of the six count. The two for other.example by uid 65534 are missing, as that name is on
  // root's list only.
  EXPECT_EQ(recorder_.attempts(), (Attempts{{nobody_uid, "blocked.example"},
                                            {nobody_uid, "www.blocked.example"},
                                            {0, "other.example"},
                                            {0, "other.example"}}));
}

TEST_F(ListenerTest, RequestArrivingInPiecesIsCounted) {
  start();
  Client client("127.0.0.1", http_port_);
  // Upper case and the port are part of the test: the name has to be counted as plain
  // other.example.
  const std::string request = request_for("Other.Example:80");
  // Pieces of 9 bytes cut through the request line, the header names and the host itself; the
  // pauses make separate reads likely.
  for (std::size_t at = 0; at < request.size(); at += 9) {
    client.send(request.substr(at, 9));
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(client.read_to_end().bytes.starts_with("HTTP/1.1 403 "));
  EXPECT_EQ(recorder_.attempts(), (Attempts{{0, "other.example"}}));
}

TEST_F(ListenerTest, TlsClientHelloIsCountedAndClosed) {
  start();
  // The message is spread over records of 100 bytes, so the cut at 150 falls inside the second
  // record and the listener has to join both records and reads.
  const std::string hello =
      testing::in_records(testing::client_hello_message({.server_names = {{0, "www.blocked.example"}}}), 100);
  Client client("127.0.0.1", tls_port_);
  client.send(hello.substr(0, 150));  // the hello in two reads
  std::this_thread::sleep_for(20ms);
  client.send(hello.substr(150));
  const Client::Received received = client.read_to_end();
  EXPECT_TRUE(received.closed);
  // The listener closes without a single byte in reply, not even a TLS alert.
  EXPECT_EQ(received.bytes, "");
  EXPECT_EQ(recorder_.attempts(), (Attempts{{0, "www.blocked.example"}}));
}

TEST_F(ListenerTest, OpensslClientHelloIsCountedAndClosed) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
  start();
  const std::string command = "timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(tls_port_) +
                              " -servername blocked.example </dev/null >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the handshake fails at once (124 would be the time-out)";
  // Waits for the attempt, as all that is known here is that a separate process has ended.
  EXPECT_EQ(recorder_.wait_for(1), (Attempts{{0, "blocked.example"}}));
}

// Sends seven inputs that must not count. Over HTTP a valid name that is not blocked gets 404, and
// an IP literal or bytes that are no request get 400; over TLS the connection is just closed.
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
    Client client("127.0.0.1", probe.tls ? tls_port_ : http_port_);
    client.send(probe.bytes);
    const Client::Received received = client.read_to_end();
    EXPECT_TRUE(received.closed) << probe.label;
    EXPECT_TRUE(received.bytes.starts_with(probe.reply_start)) << probe.label << ": " << received.bytes;
    // An empty reply_start fits any reply, so silence on the TLS port needs this check of its own.
    if (probe.tls) {
      EXPECT_EQ(received.bytes, "") << probe.label;
    }
  }
  EXPECT_EQ(recorder_.attempts(), Attempts{});
}

// A client whose socket is closed by the time the listener takes the
// connection has no uid: the request is read but counts for no one.
TEST_F(ListenerTest, ConnectionWhoseUidIsUnknownIsNeverCounted) {
  // Does without start(), because the connections have to wait in the socket's queue before any
  // listener exists.
  ListeningSocket http;
  ListeningSocket tls;
  const std::uint16_t port = http.port();
  {
    // The kernel completes the connection without an accept, so the client can send and be gone
    // when this block ends.
    Client gone("127.0.0.1", port);
    ASSERT_TRUE(gone.connected());
    gone.send(request_for("blocked.example"));
  }
  Client present("127.0.0.1", port);  // queued after the first
  present.send(request_for("other.example"));
  // Takes up the queue only now, with the first client already closed.
  listener_ = std::make_unique<AttemptListener>(test_options(), recorder_.callbacks());
  listener_->serve(http.release(), tls.release());
  // The second client is accepted after the first, so its answer shows that the listener has got
  // past the connection without a uid.
  EXPECT_TRUE(present.read_to_end().bytes.starts_with("HTTP/1.1 403 "));
  EXPECT_EQ(recorder_.attempts(), (Attempts{{0, "other.example"}}));
}

// Makes seven connections within one window and expects four attempts, one for each pair of uid
// and name.
TEST_F(ListenerTest, ConnectionsOfOneUidSoonAfterItsAttemptBelongToIt) {
  ListenerOptions options = test_options();
  // Long enough that no window ends during the test, however slow the machine.
  options.same_attempt_window = 1h;
  start(options);
  struct Connection {
    uid_t uid;
    bool tls;
    std::string name;
  };
  const std::vector<Connection> connections = {
      {0, false, "blocked.example"},
      {0, true, "blocked.example"},
      {0, false, "blocked.example"},
      {nobody_uid, false, "blocked.example"},  // another user's attempt
      {0, false, "www.blocked.example"},
      {nobody_uid, true, "blocked.example"},
      {nobody_uid, false, "www.blocked.example"},
  };
  for (const Connection& c : connections) {
    const auto client = client_of(c.uid, c.tls ? tls_port_ : http_port_);
    client->send(c.tls ? testing::client_hello({.server_names = {{0, c.name}}}) : request_for(c.name));
    EXPECT_TRUE(client->read_to_end().closed);
  }
  EXPECT_EQ(recorder_.attempts(), (Attempts{{0, "blocked.example"},
                                            {nobody_uid, "blocked.example"},
                                            {0, "www.blocked.example"},
                                            {nobody_uid, "www.blocked.example"}}));
}

TEST_F(ListenerTest, ANameCountsAgainOnceItsAttemptIsOver) {
  ListenerOptions options = test_options();
  // The pause of 300 ms after each reply is longer than this window, so the second request finds
  // the first attempt over.
  options.same_attempt_window = 200ms;
  start(options);
  for (int i = 0; i < 2; ++i) {
    Client client("127.0.0.1", http_port_);
    client.send(request_for("blocked.example"));
    EXPECT_TRUE(client.read_to_end().bytes.starts_with("HTTP/1.1 403 "));
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(recorder_.attempts(), (Attempts{{0, "blocked.example"}, {0, "blocked.example"}}));
}

TEST_F(ListenerTest, ClientThatNamesNoHostInTimeIsClosedWhileOthersAreServed) {
  ListenerOptions options = test_options();
  // Far below the connection's hour, so if the slow client is closed in time, it was this deadline
  // that did it.
  options.name_timeout = 1500ms;
  options.connection_timeout = 1h;
  start(options);

  Client slow("127.0.0.1", http_port_);
  // The Host line has no end yet, so its value must not be taken as a name.
  slow.send("GET / HTTP/1.1\r\nHost: blocked.exa");  // and then nothing

  Client other("127.0.0.1", http_port_);
  other.send(request_for("blocked.example"));
  EXPECT_TRUE(other.read_to_end().bytes.starts_with("HTTP/1.1 403 "));
  // Holds only while the 1500 ms since the slow client's connection have not passed, so it stands
  // before the blocking read.
  EXPECT_FALSE(slow.has_news()) << "the slow client is still waited for while the other is served";

  const Client::Received received = slow.read_to_end();
  EXPECT_TRUE(received.closed) << "closed at the name deadline, long before the connection's";
  EXPECT_EQ(received.bytes, "");
  EXPECT_EQ(recorder_.attempts(), (Attempts{{0, "blocked.example"}}));
}

// The reverse of the test before: the name deadline is an hour away, and the shorter connection
// deadline has to close the client.
TEST_F(ListenerTest, ConnectionDeadlineBoundsTheNameDeadline) {
  ListenerOptions options = test_options();
  options.name_timeout = 1h;
  options.connection_timeout = 1500ms;
  start(options);
  Client slow("127.0.0.1", http_port_);
  slow.send("GET / HTTP/1.1\r\n");
  const Client::Received received = slow.read_to_end();
  EXPECT_TRUE(received.closed);
  EXPECT_EQ(received.bytes, "");
}

TEST_F(ListenerTest, HeadsOverTheCapAreClosedUncounted) {
  ListenerOptions options = test_options();
  // Both inputs are built to pass this cap before they are complete.
  options.max_head_bytes = 1024;
  start(options);
  // Puts the Host line out of reach: 16 bytes of request line and 1113 of padding make it start at
  // byte 1129, beyond the cap of 1024.
  const std::string padding = "X-Padding: " + std::string(1100, 'a') + "\r\n";
  const std::vector<std::pair<std::uint16_t, std::string>> cases = {
      {http_port_, "GET / HTTP/1.1\r\n" + padding + "Host: blocked.example\r\n\r\n"},
      {tls_port_, testing::client_hello({.cipher_suite_count = 600})},
  };
  // The ClientHello lists 600 cipher suites of two bytes each, so these alone take 1200 bytes.
  for (const auto& [port, bytes] : cases) {
    Client client("127.0.0.1", port);
    client.send(bytes.substr(0, 1200));  // the listener stops reading at its cap
    const Client::Received received = client.read_to_end();
    EXPECT_TRUE(received.closed);
    EXPECT_EQ(received.bytes, "");
  }
  EXPECT_EQ(recorder_.attempts(), Attempts{});
}

// Connections on one listening socket are accepted in the order they came, so
// once a later client is answered every earlier one has been taken.
TEST_F(ListenerTest, UidHoldingManyIdleConnectionsDoesNotKeepOthersOut) {
  ListenerOptions options = test_options();
  // With 40 connections held, 24 are over this cap.
  options.max_connections_per_uid = 16;
  // Must leave time for the checks on the 16 kept connections, which are closed as well once it
  // has passed.
  options.name_timeout = 5s;
  options.connection_timeout = 1h;
  start(options);

  constexpr std::size_t held = 40;
  std::vector<std::unique_ptr<Client>> idle;
  // Opens all 40 as uid 65534, before root's client, so root's is the last in the queue.
  ASSERT_TRUE(as_user(nobody_uid, [&] {
    for (std::size_t i = 0; i < held; ++i) idle.push_back(std::make_unique<Client>("127.0.0.1", http_port_));
  }));
  const auto root = client_of(0, http_port_);
  root->send(request_for("blocked.example"));
  EXPECT_TRUE(root->read_to_end().bytes.starts_with("HTTP/1.1 403 "));
  EXPECT_EQ(recorder_.attempts(), (Attempts{{0, "blocked.example"}}));

  // The ones over the cap were closed as they came; the first 16 are kept
  // until the name deadline.
  const auto closed_count = [&] {
    // The listener sends nothing to a client that named no host, so news on such a connection
    // means that it was closed.
    return std::count_if(idle.begin(), idle.end(), [](const auto& c) { return c->has_news(); });
  };
  const auto over_the_cap = static_cast<long>(held - options.max_connections_per_uid);
  // The closings reach the clients a little later, so the count is polled up to a deadline and
  // then checked exactly.
  for (auto until = std::chrono::steady_clock::now() + patience;
       closed_count() < over_the_cap && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(closed_count(), over_the_cap);
  // Connections are accepted in order, so the kept ones are the first 16 of the list.
  for (std::size_t i = 0; i < options.max_connections_per_uid; ++i) EXPECT_FALSE(idle[i]->has_news()) << i;
  EXPECT_NE(recorder_.wait_for_log("over the cap of 16 per user (uid 65534: "), "");

  // The ones kept named no host: closed at the name deadline.
  for (const auto& client : idle) {
    const Client::Received received = client->read_to_end();
    EXPECT_TRUE(received.closed);
    EXPECT_EQ(received.bytes, "");
  }
}

TEST_F(ListenerTest, ConnectionsOverTheTotalCapAreClosedAtOnce) {
  ListenerOptions options = test_options();
  // Two idle clients of different uids fill this cap, so it is the total that refuses the third
  // and not a limit per user.
  options.max_connections = 2;
  options.connection_timeout = 1h;
  options.name_timeout = 1h;
  start(options);

  auto idle_one = client_of(0, http_port_);
  const auto idle_two = client_of(nobody_uid, http_port_);
  const auto over_the_cap = client_of(nobody_uid, http_port_);
  // Asks for a blocked name, yet gets neither page nor attempt: the connection is closed without
  // regard to what it sent.
  over_the_cap->send(request_for("blocked.example"));
  const Client::Received refused = over_the_cap->read_to_end();
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.bytes, "");
  EXPECT_FALSE(idle_two->has_news());
  EXPECT_NE(recorder_.wait_for_log("over the cap of 2 in all: 1"), "");

  // A place frees up once one leaves.
  idle_one.reset();
  std::string served;
  // The listener notices the freed place in its own time, so new clients are tried until one is
  // answered. A refused one reads an empty reply and is not counted, which leaves exactly one
  // attempt in the end.
  for (auto until = std::chrono::steady_clock::now() + patience;
       served.empty() && std::chrono::steady_clock::now() < until;) {
    Client next("127.0.0.1", http_port_);
    next.send(request_for("blocked.example"));
    served = next.read_to_end().bytes;
  }
  EXPECT_TRUE(served.starts_with("HTTP/1.1 403 "));
  EXPECT_EQ(recorder_.attempts(), (Attempts{{0, "blocked.example"}}));
}

TEST_F(ListenerTest, StopServingClosesTheSocketsAndTheirConnections) {
  start();
  // Copied because serve_new_sockets() below overwrites http_port_.
  const std::uint16_t port = http_port_;
  Client waiting("127.0.0.1", port);
  // Half a request line, so the connection is still open and unanswered when the serving stops.
  waiting.send("GET / HT");
  listener_->stop_serving();
  EXPECT_TRUE(waiting.read_to_end().closed);
  EXPECT_FALSE(Client("127.0.0.1", port).connected()) << "the listening socket was closed";
  listener_->stop_serving();  // again: nothing happens

  // A listener that was stopped can be given new sockets and serves them as before.
  serve_new_sockets();
  Client client("127.0.0.1", http_port_);
  client.send(request_for("blocked.example"));
  EXPECT_TRUE(client.read_to_end().bytes.starts_with("HTTP/1.1 403 "));
}

TEST_F(ListenerTest, ServeReplacesTheSocketsServedBefore) {
  start();
  const std::uint16_t old_port = http_port_;
  Client waiting("127.0.0.1", old_port);
  waiting.send("GET / HT");
  // Called without stop_serving() in between: serve() itself has to let go of the old sockets and
  // their connections.
  serve_new_sockets();
  EXPECT_TRUE(waiting.read_to_end().closed);
  EXPECT_FALSE(Client("127.0.0.1", old_port).connected());
  Client client("127.0.0.1", tls_port_);
  client.send(testing::client_hello());
  EXPECT_TRUE(client.read_to_end().closed);
  // The one attempt is the TLS client's; the request cut off by the change counts for nobody.
  EXPECT_EQ(recorder_.attempts(), (Attempts{{0, "blocked.example"}}));
}

TEST_F(ListenerTest, DescriptorsThatAreNotListeningSocketsAreRefusedAndClosed) {
  start();
  int pair[2];
  // A connected pair is a socket but not a listening one, which is the case to be refused.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ListeningSocket unused;
  const int listening = unused.release();
  // The first descriptor is bad and the second good. serve() owns both from the call on, so it has
  // to close the good one too when it throws.
  EXPECT_THROW(listener_->serve(pair[0], listening), std::invalid_argument);
  // F_GETFD gives -1 for a number that is not open. It is asked before this test opens anything
  // else, which could be given the same number.
  for (const int fd : {pair[0], listening}) EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " left open";
  ::close(pair[1]);

  // What was served before still is.
  Client client("127.0.0.1", http_port_);
  // The refused call must leave the earlier sockets in place, so the port from start() still
  // answers.
  client.send(request_for("blocked.example"));
  EXPECT_TRUE(client.read_to_end().bytes.starts_with("HTTP/1.1 403 "));
}

}  // namespace
}  // namespace sorvane::helper::attempts
