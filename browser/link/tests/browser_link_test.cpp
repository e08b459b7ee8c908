/*
 * Runs a real BrowserLink on a socket in a temporary folder, with FakeBrowser objects as its
 * peers. The link handles messages on its own thread, so the tests first wait for the browser
 * count and then use settle, a close request that each browser answers, to know that earlier
 * messages were handled. close_tabs blocks until it is answered, so it runs through std::async
 * while the test thread plays the browsers. Time is moved by hand in the fixture; the tests that
 * build their own link use the real clock.
 */
#include "browser_link.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <initializer_list>
#include <thread>

#include "test_support/fake_browser.hpp"
#include "test_support/temp_dir.hpp"

namespace sorvane::browser {
namespace {

using namespace std::chrono_literals;
using test_support::FakeBrowser;
using Strings = std::vector<std::string>;

using test_support::TempDir;

// A monotonic clock the test moves by hand.
struct ManualClock {
  // Atomic because the link reads the clock when reports arrive on its I/O thread, while the test
  // thread moves it.
  std::atomic<std::int64_t> offset_ms{0};
  std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
  // The function holds a pointer to this clock, so the clock must outlive the link that calls it.
  SteadyClock function() {
    return [this] { return origin + std::chrono::milliseconds(offset_ms.load()); };
  }
  void advance(std::chrono::milliseconds by) { offset_ms += by.count(); }
};

// Answers the next close request and gives it.
nlohmann::json answer_close(FakeBrowser& browser, std::uint64_t count) {
  auto request = browser.receive();
  // Gives a null JSON value when no request came, so a caller can tell with is_object().
  if (!request) return nullptr;
  browser.send({{"type", "closed"}, {"id", (*request)["id"]}, {"count", count}});
  return *request;
}

// Waits until the link has read everything these browsers sent before: a
// browser's lines are handled in order, so once each has answered a close
// request, its earlier reports are in.
void settle(BrowserLink& link, std::initializer_list<FakeBrowser*> browsers) {
  // The browsers passed in must be all that are connected: one left out would hold close_tabs
  // until its time-out.
  auto closing = std::async(std::launch::async, [&] { return link.close_tabs({"settle.test"}); });
  for (FakeBrowser* browser : browsers) answer_close(*browser, 0);
  closing.get();
}

bool wait_for_browser_count(const BrowserLink& link, std::size_t count) {
  // Polls for up to 500 x 10 ms = 5 s and stops early on a match; the count read afterwards
  // decides.
  for (int i = 0; i < 500 && link.browser_count() != count; ++i) std::this_thread::sleep_for(10ms);
  return link.browser_count() == count;
}

class BrowserLinkTest : public ::testing::Test {
 protected:
  // The order of these members matters: the link is built from the socket path and the clock, and
  // is destroyed first, before the clock and the folder it uses.
  TempDir dir;
  ManualClock clock;
  std::filesystem::path socket = dir.path() / "runtime" / "com.kelo.sorvane" / "browser.sock";
  BrowserLink link{LinkOptions{socket, 15000ms, 2000ms, clock.function()}};

  // Starting here rather than in the constructor lets a failed start end the test before its body
  // runs.
  void SetUp() override { ASSERT_EQ(link.start(), std::nullopt); }
};

TEST_F(BrowserLinkTest, ListensOwnerOnlyAndSaysWhenNoBrowserIsConnected) {
  struct stat info {};
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &info), 0);
  // The mask takes in the set-id and sticky bits too, so the folder must have exactly 0700; for
  // the socket file only the group and other bits are checked.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0077, 0u);

  Probe probe = link.probe();
  EXPECT_TRUE(probe.domains.empty());
  EXPECT_EQ(probe.active_domain, std::nullopt);
  EXPECT_EQ(probe.error, kNoBrowserText);
  EXPECT_EQ(link.close_tabs({"example.test"}), 0u);

  // The fixture's destructor stops the link once more, so stop() has to bear a second call.
  link.stop();
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(BrowserLinkTest, ReportsCountWhileFreshAndFocused) {
  struct Case {
    const char* name;
    std::optional<std::string> domain;
    bool focused;
    std::chrono::milliseconds age;
    Strings expected;
  };
  // The freshness bound is 15000 ms and excludes its end: a report aged 14999 ms counts, one aged
  // 15000 ms does not. The clock is not set back between cases; each report is stamped with the
  // time its own case starts at.
  const Case cases[] = {
      {"fresh and focused", "mail.example.test", true, 14999ms, {"mail.example.test"}},
      {"stale", "example.test", true, 15000ms, {}},
      {"focus left the browser", std::nullopt, false, 0ms, {}},
      {"focused page that is not a web page", std::nullopt, true, 0ms, {}},
      {"window without focus", "example.test", false, 0ms, {}},
      {"not a host name", "exa_mple.test", true, 0ms, {}},
      {"upper case", "Example.test", true, 0ms, {}},
  };
  FakeBrowser browser(socket);
  ASSERT_TRUE(wait_for_browser_count(link, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    browser.report(c.domain, c.focused);
    settle(link, {&browser});
    // Only after settle, or the report could be stamped with the later time and look fresh.
    clock.advance(c.age);
    Probe probe = link.probe();
    EXPECT_EQ(probe.domains, c.expected);
    EXPECT_EQ(probe.active_domain, c.expected.empty() ? std::nullopt : std::optional<std::string>(c.expected[0]));
    // The browser is still connected, so having no domain to give is not an error.
    EXPECT_EQ(probe.error, std::nullopt);
  }
}

TEST_F(BrowserLinkTest, TheNewestFocusedBrowserWins) {
  FakeBrowser first(socket), second(socket);
  ASSERT_TRUE(wait_for_browser_count(link, 2));
  // Reports are stamped when they arrive, so each is let in before the clock moves.
  auto report = [&](FakeBrowser& browser, std::optional<std::string> domain, bool focused) {
    browser.report(domain, focused);
    settle(link, {&first, &second});
    clock.advance(1000ms);
  };
  report(first, "first.test", true);
  report(second, "second.test", true);
  EXPECT_EQ(link.probe().domains, Strings{"second.test"});

  // The first report came at 0 ms and the second at 1000 ms. These two come at 2000 and 3000 ms,
  // and the later one does not win because its window has no focus.
  report(first, "first.test", true);
  report(second, std::nullopt, false);  // focus moved from the second to the first
  EXPECT_EQ(link.probe().domains, Strings{"first.test"});

  // The clock stood at 4000 ms and goes to 19000 ms, which makes the focused report from 2000 ms
  // 17000 ms old.
  clock.advance(15000ms);
  EXPECT_TRUE(link.probe().domains.empty());

  second.disconnect();
  first.disconnect();
  // The link learns of a closed connection on its own thread, so the count has to be awaited
  // before probing.
  ASSERT_TRUE(wait_for_browser_count(link, 0));
  EXPECT_EQ(link.probe().error, kNoBrowserText);
}

TEST_F(BrowserLinkTest, CloseAsksEveryBrowserWithFilteredDomainsAndSumsTheCounts) {
  FakeBrowser first(socket), second(socket);
  ASSERT_TRUE(wait_for_browser_count(link, 2));
  auto closing = std::async(std::launch::async, [&] {
    // Of these six names two are asked for: the first in lower case and the last as it stands. The
    // underscore, the raw non-ASCII letter, the empty name and the 254 letters fail the filter.
    return link.close_tabs(
        {"EXAMPLE.com", "a_b.example", "m\xc3\xbcnchen.example", "", std::string(254, 'a'), "xn--mnchen-3ya.example"});
  });
  auto first_request = answer_close(first, 2);
  auto second_request = answer_close(second, 3);
  // 2 from the first browser and 3 from the second.
  EXPECT_EQ(closing.get(), 5u);
  EXPECT_EQ(first_request["type"], "close");
  EXPECT_EQ(first_request["domains"], (Strings{"example.com", "xn--mnchen-3ya.example"}));
  EXPECT_EQ(second_request["domains"], first_request["domains"]);

  EXPECT_EQ(link.close_tabs({"a_b.example", ""}), 0u);
  EXPECT_EQ(first.receive(100ms), std::nullopt);  // nothing left to ask for
}

TEST_F(BrowserLinkTest, RulesGoToEveryBrowserOnChangeAndToEachAsItConnects) {
  FakeBrowser early(socket);
  ASSERT_TRUE(wait_for_browser_count(link, 1));
  EXPECT_EQ(early.receive(100ms), std::nullopt) << "no rules before the core sets any";
  const std::vector<ActiveBlock> blocks = {
      {"Social.example", "Social", BlockReason::Schedule, "17:30"},
      {"bad_name.example", "Social", BlockReason::Schedule, "17:30"},  // fails the filter: left out
      {"news.example", std::nullopt, BlockReason::Permanent, std::nullopt},
      {"video.example", "Fun \xff", BlockReason::Allowance, "00:00"},  // a broken name still makes JSON
      {"focus.example", "Deep work", BlockReason::Session, std::nullopt},
  };
  link.set_block_rules(blocks);
  // Entries keep their order. The first domain arrives in lower case, Permanent is written as
  // "always", a missing group or time becomes null, and the byte 0xff, which is not valid UTF-8,
  // becomes U+FFFD. The comparison does not depend on the order of keys.
  const auto expected = nlohmann::json::parse(R"({"type":"rules","rules":[
      {"domain":"social.example","group":"Social","reason":"schedule","until":"17:30"},
      {"domain":"news.example","group":null,"reason":"always","until":null},
      {"domain":"video.example","group":"Fun \ufffd","reason":"allowance","until":"00:00"},
      {"domain":"focus.example","group":"Deep work","reason":"session","until":null}]})");
  EXPECT_EQ(early.receive(), expected);

  link.set_block_rules(blocks);  // the same set: nothing sent
  EXPECT_EQ(early.receive(200ms), std::nullopt);

  FakeBrowser late(socket);  // gets the latest set as it connects
  EXPECT_EQ(late.receive(), expected);

  link.set_block_rules({});  // blocking ended: an empty set lifts every block page
  const auto empty = nlohmann::json::parse(R"({"type":"rules","rules":[]})");
  EXPECT_EQ(early.receive(), empty);
  EXPECT_EQ(late.receive(), empty);
}

TEST(BrowserLinkRules, ASetTooLargeForOneMessageKeepsItsFirstEntries) {
  TempDir dir;
  BrowserLink link{LinkOptions{dir.path() / "s" / "browser.sock", 15000ms, 60000ms, {}}};
  ASSERT_EQ(link.start(), std::nullopt);
  std::vector<ActiveBlock> blocks;
  const std::string long_name(800, 'g');  // 200 four-byte characters: the longest group name
  for (int i = 0; i < 2000; ++i) {
    std::string number = std::to_string(i);
    // Pads each name to 250 characters: for 7 that is 1 digit, 244 letters and the 5 of ".test".
    // The leading number keeps the names distinct.
    blocks.push_back({number + std::string(250 - number.size() - 5, 'a') + ".test", long_name, BlockReason::Permanent,
                      std::nullopt});
  }
  // Set before any browser is connected, so the message below is the one sent on connecting.
  link.set_block_rules(blocks);
  FakeBrowser browser(link.socket_path());
  auto message = browser.receive(30000ms);
  ASSERT_TRUE(message.has_value());
  // The added 1 is the newline that ends the message on the socket.
  EXPECT_LE(message->dump().size() + 1, kMaxMessageBytes);
  const auto& rules = (*message)["rules"];
  // Domain and group alone take 250 + 800 = 1050 bytes an entry, so fewer than 1000 of the 2000
  // fit into 1048576 bytes.
  ASSERT_GT(rules.size(), 500u);
  ASSERT_LT(rules.size(), blocks.size());
  // What is kept must be an unbroken run from the start, not a choice of entries that happen to
  // fit.
  for (std::size_t i = 0; i < rules.size(); ++i) ASSERT_EQ(rules[i]["domain"], blocks[i].domain);
}

TEST_F(BrowserLinkTest, BlockedVisitsAreKeptUntilTakenWithinTheirBound) {
  FakeBrowser browser(socket);
  ASSERT_TRUE(wait_for_browser_count(link, 1));
  browser.send({{"type", "blocked"}, {"domain", "social.example"}});
  browser.send({{"type", "blocked"}, {"domain", "Upper.example"}});  // not as a browser writes it: ignored
  browser.send({{"type", "blocked"}, {"domain", 7}});
  browser.send({{"type", "blocked"}});
  browser.send({{"type", "blocked"}, {"domain", "social.example"}});
  settle(link, {&browser});
  // Two of the five messages are usable, and a repeated domain is kept as a visit of its own.
  EXPECT_EQ(link.take_blocked_visits(), (Strings{"social.example", "social.example"}));
  EXPECT_TRUE(link.take_blocked_visits().empty());
  EXPECT_EQ(link.browser_count(), 1u) << "a visit the link cannot use is no protocol break";

  // The list was emptied by the calls above, so the bound counts from zero: of 1005 visits 1000
  // stay.
  for (std::size_t i = 0; i < kMaxPendingVisits + 5; ++i) browser.send({{"type", "blocked"}, {"domain", "a.example"}});
  settle(link, {&browser});
  EXPECT_EQ(link.take_blocked_visits().size(), kMaxPendingVisits);
}

TEST(BrowserLinkBatches, AListTooLongForOneMessageGoesInSeveral) {
  // A bound far above what the transfer needs, also in sanitizer builds.
  TempDir dir;
  BrowserLink link{LinkOptions{dir.path() / "s" / "browser.sock", 15000ms, 60000ms, {}}};
  ASSERT_EQ(link.start(), std::nullopt);
  FakeBrowser browser(link.socket_path());
  ASSERT_TRUE(wait_for_browser_count(link, 1));
  Strings domains;
  // 5000 names of 250 characters make 1250000 bytes before quotes and commas: more than one
  // message may hold and less than two, hence two requests.
  for (int i = 0; i < 5000; ++i) {
    std::string number = std::to_string(i);
    domains.push_back(number + std::string(250 - number.size() - 5, 'a') + ".test");
  }
  auto closing = std::async(std::launch::async, [&] { return link.close_tabs(domains); });
  Strings received;
  for (int request = 0; request < 2; ++request) {
    auto message = answer_close(browser, 1);
    // If this ends the test early, the future's destructor still waits for close_tabs, and the
    // link, declared before it, is still alive then.
    ASSERT_TRUE(message.is_object());
    EXPECT_LE(message.dump().size(), kMaxMessageBytes);
    for (const auto& domain : message["domains"]) received.push_back(domain);
  }
  EXPECT_EQ(closing.get(), 2u);
  // Both parts joined give the whole list in its order, with nothing lost or sent twice at the
  // cut.
  EXPECT_EQ(received, domains);
}

TEST(BrowserLinkBound, ASilentBrowserDoesNotHoldCloseBeyondItsBound) {
  TempDir dir;
  BrowserLink link{LinkOptions{dir.path() / "s" / "browser.sock", 15000ms, 300ms, {}}};
  ASSERT_EQ(link.start(), std::nullopt);
  FakeBrowser answering(link.socket_path()), silent(link.socket_path());
  ASSERT_TRUE(wait_for_browser_count(link, 2));
  auto closing = std::async(std::launch::async, [&] { return link.close_tabs({"example.test"}); });
  answer_close(answering, 4);
  // The link's own bound is 300 ms; ten seconds only leaves room for a slow machine.
  ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(closing.get(), 4u);
  // A late answer to a finished request changes nothing.
  auto late = silent.receive();
  // Taking the old request here also clears the way for settle, which would otherwise answer this
  // one instead of its own.
  ASSERT_TRUE(late);
  silent.send({{"type", "closed"}, {"id", (*late)["id"]}, {"count", 9}});
  settle(link, {&answering, &silent});
  EXPECT_EQ(link.browser_count(), 2u);
}

TEST_F(BrowserLinkTest, ABrowserThatBreaksTheProtocolIsDropped) {
  // In turn: no JSON, JSON that is no object, a negative id, a missing type, and a line one byte
  // over the bound. The last has no newline, so its length alone must be enough to drop the
  // browser.
  const std::string cases[] = {
      "not json\n",
      "[1,2]\n",
      "{\"type\":\"closed\",\"id\":-1,\"count\":1}\n",
      "{\"domain\":\"example.test\"}\n",
      std::string(kMaxMessageBytes + 1, ' '),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    FakeBrowser browser(socket);
    ASSERT_TRUE(wait_for_browser_count(link, 1));
    browser.send_text(text);
    EXPECT_TRUE(browser.closed_by_peer());
    // The next case waits for a count of 1, which this connection would satisfy if it were still
    // counted.
    EXPECT_TRUE(wait_for_browser_count(link, 0));
  }
  FakeBrowser newer(socket);
  ASSERT_TRUE(wait_for_browser_count(link, 1));
  newer.send({{"type", "hello"}, {"origin", "chrome-extension://x/"}});
  // An unknown type is passed over, while a missing type ends the connection; the report after it
  // must still arrive.
  newer.send({{"type", "later-kind"}});
  newer.report("example.test", true);
  settle(link, {&newer});
  EXPECT_EQ(link.probe().domains, Strings{"example.test"});
}

TEST_F(BrowserLinkTest, AStaleSocketIsReplacedAndARunningOneKept) {
  BrowserLink second{LinkOptions{socket, 15000ms, 2000ms, {}}};
  auto failure = second.start();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("Another Sorvane is already serving browsers"), std::string::npos);
  // The failure text of start() stays readable through probe().
  EXPECT_EQ(second.probe().error, failure);
  EXPECT_TRUE(std::filesystem::exists(socket));  // the running copy keeps its socket

  link.stop();
  // A socket file nobody listens on, as a crashed copy leaves it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  // bind creates the socket file and closing the descriptor does not remove it, so the path
  // remains with nobody to answer.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  // The same object can be started after a failed start.
  ASSERT_EQ(second.start(), std::nullopt);
  FakeBrowser browser(socket);
  EXPECT_TRUE(wait_for_browser_count(second, 1));
}

TEST(BrowserLinkStart, RefusesToReplaceAFileThatIsNotASocket) {
  TempDir dir;
  auto path = dir.path() / "browser.sock";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the link starts.
  std::ofstream(path) << "keep me";
  BrowserLink link{LinkOptions{path, 15000ms, 2000ms, {}}};
  auto failure = link.start();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("is not a socket"), std::string::npos);
  std::ifstream kept(path);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "keep me");
}

// Runs `connect_and_report` as the user nobody and gives its exit status:
// 0 when the program closed the connection, 1 when it kept it open, 2 when
// connecting failed with EACCES.
int status_as_nobody(const std::filesystem::path& socket) {
  pid_t child = ::fork();
  // The child leaves only through _exit, so the fixture's destructors and the test runner's exit
  // work do not run in it.
  if (child == 0) {
    // The group goes first, since without root's user id the process may no longer change it.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(9);
    int fd = test_support::connect_unix(socket);
    if (fd < 0) _exit(errno == EACCES ? 2 : 8);
    std::string report = R"({"type":"report","domain":"example.test","focused":true})"
                         "\n";
    // The link may already have closed the connection, so a failed send is no result; the poll
    // below decides.
    [[maybe_unused]] auto sent = ::send(fd, report.data(), report.size(), MSG_NOSIGNAL);
    char byte;
    pollfd polled{fd, POLLIN, 0};
    // Readable with nothing to receive, or with an error, means closed; five seconds without an
    // event mean kept open.
    bool closed = ::poll(&polled, 1, 5000) == 1 && ::recv(fd, &byte, 1, 0) <= 0;
    _exit(closed ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(BrowserLinkTest, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The folder's permissions keep other users out.
  EXPECT_EQ(status_as_nobody(socket), 2);
  // Past them, the peer check closes the connection.
  for (auto folder = socket.parent_path(); folder != dir.path().parent_path(); folder = folder.parent_path()) {
    // Opens each folder from the socket's own up to and including the temporary one, since
    // reaching the socket needs search permission on all of them.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  }
  ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
  EXPECT_EQ(status_as_nobody(socket), 0);
  EXPECT_EQ(link.browser_count(), 0u);
  EXPECT_EQ(link.probe().error, kNoBrowserText);
}

TEST(BrowserLinkPaths, SocketPathFollowsTheEnvironment) {
  ::setenv("SORVANE_BROWSER_SOCKET", "/tmp/forced.sock", 1);
  EXPECT_EQ(default_socket_path(), "/tmp/forced.sock");
  ::unsetenv("SORVANE_BROWSER_SOCKET");
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  EXPECT_EQ(default_socket_path(), "/run/user/1234/com.kelo.sorvane/browser.sock");
  ::unsetenv("XDG_RUNTIME_DIR");
  // Both variables stay unset for later tests in this process; the other tests here pass their
  // socket path themselves.
  EXPECT_EQ(default_socket_path(), "/run/user/" + std::to_string(::geteuid()) + "/com.kelo.sorvane/browser.sock");
}

}  // namespace
}  // namespace sorvane::browser
