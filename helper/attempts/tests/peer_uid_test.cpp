// Finding the uid of a local client: real listening sockets on loopback
// addresses, clients whose sockets were created by root or by a thread running
// as uid 65534.

#include "helper/attempts/peer_uid.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper/attempts/tests/test_sockets.hpp"

namespace sorvane::helper::attempts {
namespace {

using testing::as_user;
using testing::Client;
using testing::ListeningSocket;
using testing::nobody_uid;

// The client's own end, as it sees it.
TcpEndpoint local_end(int fd) {
  testing::SocketAddress self;
  self.length = sizeof self.storage;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&self.storage), &self.length);
  TcpEndpoint endpoint;
  if (self.storage.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(self.storage);
    std::memcpy(endpoint.address.data(), &v4.sin_addr, 4);
    endpoint.port = ntohs(v4.sin_port);
    return endpoint;
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(self.storage);
  const bool mapped = IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr);
  endpoint.ipv6 = !mapped;
  std::memcpy(endpoint.address.data(), reinterpret_cast<const std::uint8_t*>(&v6.sin6_addr) + (mapped ? 12 : 0),
              mapped ? 4 : 16);
  endpoint.port = ntohs(v6.sin6_port);
  return endpoint;
}

class PeerUidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "clients of another uid need root";
  }
};

TEST_F(PeerUidTest, ClientsAreFoundWithTheUidThatOwnsTheirSocket) {
  struct Case {
    std::string label;
    std::string listen_address;
    std::string connect_address;
    std::optional<uid_t> client_uid;  // nothing: root, on this thread
  };
  const std::vector<Case> cases = {
      {"root over IPv4", "127.0.0.1", "127.0.0.1", std::nullopt},
      {"uid 65534 over IPv4", "127.0.0.1", "127.0.0.1", nobody_uid},
      {"uid 65534 from another loopback address", "127.0.0.2", "127.0.0.2", nobody_uid},
      {"uid 65534 over IPv6", "::1", "::1", nobody_uid},
      {"uid 65534 on an IPv6 socket to an IPv4-mapped address", "127.0.0.1", "::ffff:127.0.0.1", nobody_uid},
      {"root on an IPv6 socket to an IPv4-mapped address", "127.0.0.1", "::ffff:127.0.0.1", std::nullopt},
  };
  for (const Case& c : cases) {
    ListeningSocket listening(c.listen_address);
    ASSERT_GE(listening.fd(), 0) << c.label;
    std::unique_ptr<Client> client;
    const auto connect = [&] { client = std::make_unique<Client>(c.connect_address, listening.port()); };
    if (c.client_uid) {
      ASSERT_TRUE(as_user(*c.client_uid, connect)) << c.label;
    } else {
      connect();
    }
    ASSERT_TRUE(client->connected()) << c.label;
    const int accepted = listening.accept_one();
    ASSERT_GE(accepted, 0) << c.label;

    const auto ends = connection_ends(accepted);
    ASSERT_TRUE(ends) << c.label;
    EXPECT_EQ(ends->client.text(), local_end(client->fd()).text()) << c.label;
    EXPECT_EQ(ends->server.text(), local_end(accepted).text()) << c.label << ": no NAT, the socket's own address";
    EXPECT_EQ(peer_uid(accepted), c.client_uid.value_or(0)) << c.label;
    ::close(accepted);
  }
}

// A socket its process has closed is no longer anyone's: the kernel would
// report a closing socket as uid 0, and a client must not pass for root that way.
TEST_F(PeerUidTest, ClientThatAlreadyClosedItsSocketHasNoUid) {
  for (const bool reset : {false, true}) {
    ListeningSocket listening;
    std::unique_ptr<Client> client;
    ASSERT_TRUE(as_user(nobody_uid, [&] { client = std::make_unique<Client>("127.0.0.1", listening.port()); }));
    const int accepted = listening.accept_one();
    ASSERT_GE(accepted, 0);
    const auto ends = connection_ends(accepted);
    ASSERT_TRUE(ends);
    EXPECT_EQ(socket_owner(*ends), nobody_uid);

    if (reset) {
      client->abort();
    } else {
      client->close();
    }
    // Wait until the close reached the accepted end.
    pollfd entry{accepted, POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(testing::patience).count())), 1);
    EXPECT_EQ(socket_owner(*ends), std::nullopt) << (reset ? "reset" : "orderly close");
    ::close(accepted);
  }
}

TEST_F(PeerUidTest, EndsThatNoSocketHasGiveNoUid) {
  ListeningSocket listening;
  Client client("127.0.0.1", listening.port());
  const int accepted = listening.accept_one();
  ASSERT_GE(accepted, 0);
  const ConnectionEnds real = *connection_ends(accepted);
  ASSERT_EQ(socket_owner(real), 0U);

  ConnectionEnds other_port = real;
  other_port.client.port = static_cast<std::uint16_t>(real.client.port + 1);
  EXPECT_EQ(socket_owner(other_port), std::nullopt);
  // The kernel's lookup falls back to listening sockets: one whose address
  // is the "client" side must not be taken for a client.
  ConnectionEnds listening_side = real;
  listening_side.client = real.server;
  listening_side.server.port = static_cast<std::uint16_t>(real.client.port + 1);
  EXPECT_EQ(socket_owner(listening_side), std::nullopt);
  ::close(accepted);
}

TEST(PeerUidNonSocket, NotATcpConnectionHasNoEnds) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  EXPECT_FALSE(connection_ends(pair[0]));
  EXPECT_EQ(peer_uid(pair[0]), std::nullopt);
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_EQ(peer_uid(-1), std::nullopt);
}

}  // namespace
}  // namespace sorvane::helper::attempts
