// The listener behind a real DNAT, as the daemon sets it up: blocked names
// resolve to 127.83.86.1, and a netfilter rule sends tcp 127.83.86.1:80 and
// :443 to listening sockets on 127.83.86.1 with ports the kernel picked. The
// whole program runs in a private network namespace (its own loopback, its
// own netfilter rules), so the machine's are never touched.
//   attempts_netns_tests      (root; exits 77 = skipped otherwise)

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper/attempts/listener_process.hpp"
#include "helper/attempts/peer_uid.hpp"
#include "helper/attempts/tests/listener_daemon.hpp"
#include "helper/attempts/tests/test_sockets.hpp"

namespace sorvane::helper::attempts {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the named namespace;
// inside the unnamed one below it would not be found, and a failed comparison would not show uid
// and name.
void PrintTo(const ListenerAttempt& attempt, std::ostream* out);
void PrintTo(const ListenerAttempt& attempt, std::ostream* out) { *out << attempt.uid << " " << attempt.name; }

namespace {

using testing::as_user;
using testing::Client;
using testing::Daemon;
using testing::ListeningSocket;
using testing::nobody_uid;
using testing::output_of;
using testing::tool_exists;

// The rules in redirect() spell this address out again, so both have to change together.
const std::string blocked_address = "127.83.86.1";

// Replaces this namespace's netfilter rules with the redirection of
// 127.83.86.1:80 and :443 to the given ports on the same address.
void redirect(std::uint16_t http_port, std::uint16_t tls_port) {
  // nft applies its input as one transaction. Without the flush, the second test's rules would be
  // appended behind the first's, whose ports would still match first. The chain hooks output
  // because the clients are local, and NAT for locally made connections is decided there.
  const std::string rules =
      "flush ruleset\n"
      "table ip sorvane_test {\n"
      "  chain output {\n"
      "    type nat hook output priority -100;\n"
      "    ip daddr 127.83.86.1 tcp dport 80 dnat to 127.83.86.1:" +
      std::to_string(http_port) +
      "\n"
      "    ip daddr 127.83.86.1 tcp dport 443 dnat to 127.83.86.1:" +
      std::to_string(tls_port) + "\n  }\n}\n";
  FILE* nft = ::popen("nft -f -", "w");
  ASSERT_NE(nft, nullptr);
  std::fwrite(rules.data(), 1, rules.size(), nft);
  // pclose() flushes the pipe, gives nft its end of input and waits for it, so the rules are in
  // force afterwards.
  ASSERT_EQ(::pclose(nft), 0) << "nft refused the rules";
}

TEST(BehindDnat, ClientIsFoundThroughTheAddressItConnectedTo) {
  // One socket stands behind both redirected ports, since the cases only connect to port 80.
  ListeningSocket listening(blocked_address);
  ASSERT_NE(listening.port(), 0);
  redirect(listening.port(), listening.port());

  struct Case {
    std::string label;
    std::string connect_address;
    std::optional<uid_t> client_uid;  // nothing: root
  };
  const std::vector<Case> cases = {
      {"root", blocked_address, std::nullopt},
      {"uid 65534", blocked_address, nobody_uid},
      {"uid 65534 on an IPv6 socket to the IPv4-mapped address", "::ffff:" + blocked_address, nobody_uid},
  };
  for (const Case& c : cases) {
    // The uid belongs to the socket from its creation, so the Client is built inside the callback
    // that as_user() runs. The pointer lives outside it to keep the socket open until peer_uid()
    // has looked for its owner.
    std::unique_ptr<Client> client;
    const auto connect = [&] { client = std::make_unique<Client>(c.connect_address, 80); };
    if (c.client_uid) {
      ASSERT_TRUE(as_user(*c.client_uid, connect)) << c.label;
    } else {
      connect();
    }
    ASSERT_TRUE(client->connected()) << c.label;
    const int accepted = listening.accept_one();
    ASSERT_GE(accepted, 0) << c.label;

    // If the kernel picked port 40001, say, the client's socket is connected to port 80 while the
    // accepted one is bound to 40001. The lookup has to use port 80 to match the client.
    const auto ends = connection_ends(accepted);
    ASSERT_TRUE(ends) << c.label;
    EXPECT_EQ(ends->server.text(), blocked_address + ":80") << c.label << ": the address before the DNAT";
    EXPECT_EQ(peer_uid(accepted), c.client_uid.value_or(0)) << c.label;

    // The socket's own address (after the DNAT) is not what the client's
    // socket is connected to: without the original destination, no uid.
    ConnectionEnds after_dnat = *ends;
    after_dnat.server.port = listening.port();
    EXPECT_EQ(socket_owner(after_dnat), std::nullopt) << c.label;
    ::close(accepted);
  }
}

TEST(BehindDnat, AttemptsOfRealClientsReachTheDaemonWithTheirUid) {
  for (const std::string tool : {"curl", "setpriv", "openssl"})
    if (!tool_exists(tool)) GTEST_SKIP() << tool << " is missing";
  ListeningSocket http(blocked_address);
  ListeningSocket tls(blocked_address);
  redirect(http.port(), tls.port());
  Daemon daemon({"listen"});
  daemon.process->set_blocked_names({{0, {"blocked.example"}}, {nobody_uid, {"blocked.example", "mine.example"}}});
  daemon.process->serve(http.release(), tls.release());

  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  // --resolve makes curl connect to the given address without asking DNS, while the Host header
  // keeps the name. Its port has to match the 80 that the URL implies. Standard error joins the
  // page, so curl's own errors show up in a failure message.
  const auto curl = [](const std::string& name, const std::string& address) {
    return "curl -sS --max-time 10 --resolve " + name + ":80:" + address + " http://" + name + "/some/page 2>&1";
  };
  struct Visit {
    std::string command;
    std::string page_holds;
  };
  const std::vector<Visit> visits = {
      {as_nobody + curl("blocked.example", blocked_address), "<h1>blocked by Sorvane</h1>"},
      {as_nobody + curl("mine.example", "[::ffff:" + blocked_address + "]"), "<p>mine.example</p>"},
      {curl("mine.example", blocked_address), "Not found"},  // not on root's list
      {curl("www.blocked.example", blocked_address), "<p>www.blocked.example</p>"},
  };
  for (const Visit& visit : visits) {
    const std::string page = output_of(visit.command);
    EXPECT_NE(page.find(visit.page_holds), std::string::npos) << visit.command << "\n" << page;
  }
  // timeout exits with 124 when the 20 seconds run out, so status 1 tells a failed handshake from
  // one that hangs.
  const int status = std::system(("timeout 20 openssl s_client -connect " + blocked_address +
                                  ":443 -servername blocked.example </dev/null >/dev/null 2>&1")
                                     .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the handshake fails at once";

  // Four visits and one handshake make four attempts, as "Not found" adds none. Waiting for at
  // least four leaves a surplus one to the comparison below.
  ASSERT_TRUE(daemon.run_until([&] { return daemon.attempts.size() >= 4; }))
      << ::testing::PrintToString(daemon.attempts) << ::testing::PrintToString(daemon.logs);
  EXPECT_EQ(daemon.attempts, (std::vector<ListenerAttempt>{{nobody_uid, "blocked.example"},
                                                           {nobody_uid, "mine.example"},
                                                           {0, "www.blocked.example"},
                                                           {0, "blocked.example"}}));
}

}  // namespace
}  // namespace sorvane::helper::attempts

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::geteuid() != 0) {
    std::puts("SKIPPED: a private network namespace needs root");
    return 77;
  }
  // This has to come before the tests: nft, curl and the other children inherit the namespace.
  // Even root can be refused, for example in a container without CAP_SYS_ADMIN.
  if (::unshare(CLONE_NEWNET) != 0) {
    std::puts("SKIPPED: cannot create a network namespace here");
    return 77;
  }
  // A new network namespace starts with its loopback interface down, and until it is up no 127.x
  // address can be reached.
  if (std::system("ip link set lo up") != 0) {
    std::puts("FAILED: cannot bring up the loopback interface (is iproute2 installed?)");
    return 1;
  }
  if (!sorvane::helper::attempts::testing::tool_exists("nft")) {
    std::puts("FAILED: nft is missing: run scripts/setup.sh");
    return 1;
  }
  return RUN_ALL_TESTS();
}
