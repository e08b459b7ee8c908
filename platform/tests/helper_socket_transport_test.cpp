/*
 * Runs the socket transport against a scripted server on a temporary path and checks what each
 * kind of answer, or none, becomes for the caller. A well-formed success yields its result, a
 * refusal yields the helper's message, and the other failures tried here all end in the one
 * unreachable error. The server answers from its own thread and must be started before an exchange
 * that is to succeed. The last test puts a HelperClient on top of the transport.
 */
#include "platform/helper_socket_transport.hpp"

#include <gtest/gtest.h>

#include "platform/tests/fake_helper_server.hpp"
#include "test_support/temp_dir.hpp"

namespace sorvane {
namespace {

using test_support::TempDir;
using testing::FakeHelperServer;

HelperSocketOptions quick_options(const std::filesystem::path& socket) {
  // The last value limits the wait for an answer: the silence test expects at least these 400 ms
  // to pass.
  return {socket, std::chrono::milliseconds(300), std::chrono::milliseconds(400)};
}

TEST(HelperSocketTransport, SendsAVersionedLineAndMapsEachKindOfAnswer) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;  // nothing: the server stays silent
    Result<Json> expected;
  };
  const std::vector<Case> cases = {
      {"result", FakeHelperServer::ok(R"({"protocol":1,"domains":2})"), Json{{"protocol", 1}, {"domains", 2}}},
      {"null result", FakeHelperServer::ok("null"), Json(nullptr)},
      {"refusal", R"({"v":1,"ok":false,"error":{"code":"not_allowed","message":"uid 1000 may not use the helper"}})",
       AppError::blocker("uid 1000 may not use the helper")},
      {"garbage", "HTTP/1.1 400 Bad Request", AppError::helper_unreachable()},
      {"other version", R"({"v":2,"ok":true,"result":null})", AppError::helper_unreachable()},
      {"no result", R"({"v":1,"ok":true})", AppError::helper_unreachable()},
      {"error without message", R"({"v":1,"ok":false,"error":{"code":"internal"}})", AppError::helper_unreachable()},
      {"silence", std::nullopt, AppError::helper_unreachable()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The responder holds the case by reference; the server's destructor joins its thread at the
    // end of each pass, so the reference stays valid.
    FakeHelperServer server(dir.path() / "helper.sock", [&](const std::string&) { return c.answer; });
    server.start();
    HelperSocketTransport transport(quick_options(dir.path() / "helper.sock"));
    EXPECT_EQ(transport.exchange(Json{{"op", "set_rules"}, {"domains", {"a.example"}}, {"active", true}}), c.expected);
    // The server records a request before it answers or falls silent, so the count is settled
    // here. Exactly one also means that a bad answer is not retried.
    ASSERT_EQ(server.requests().size(), 1u);
    // Compared as text, so the version must come first and the keys must keep the caller's order.
    EXPECT_EQ(server.requests()[0], R"({"v":1,"op":"set_rules","domains":["a.example"],"active":true})");
  }
}

TEST(HelperSocketTransport, ASilentHelperIsUnreachableOnceTheAnswerTimeOutHasPassed) {
  TempDir dir;
  FakeHelperServer server(dir.path() / "helper.sock", [](const std::string&) { return std::nullopt; });
  server.start();
  HelperSocketTransport transport(quick_options(dir.path() / "helper.sock"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(transport.exchange(Json{{"op", "ping"}}), Result<Json>(AppError::helper_unreachable()));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(400));
  EXPECT_LT(waited, std::chrono::seconds(10));  // bounded: the call does not hang
}

TEST(HelperSocketTransport, NoSocketOrNobodyListeningIsUnreachable) {
  TempDir dir;
  HelperSocketTransport missing(quick_options(dir.path() / "absent.sock"));
  EXPECT_EQ(missing.exchange(Json{{"op", "ping"}}), Result<Json>(AppError::helper_unreachable()));

  // A socket file left behind by a helper that has gone.
  {
    FakeHelperServer gone(dir.path() / "stale.sock", [](const std::string&) { return FakeHelperServer::ok("null"); });
    // Leaving this scope closes the listener but does not unlink its path, so the file stays with
    // nobody accepting.
    gone.start();
  }
  HelperSocketTransport stale(quick_options(dir.path() / "stale.sock"));
  EXPECT_EQ(stale.exchange(Json{{"op", "ping"}}), Result<Json>(AppError::helper_unreachable()));

  // The name alone is longer than the 108 bytes of a Unix socket address on Linux, so the path
  // must be refused, not cut short.
  HelperSocketTransport too_long(quick_options(dir.path() / std::string(200, 'x')));
  EXPECT_EQ(too_long.exchange(Json{{"op", "ping"}}), Result<Json>(AppError::helper_unreachable()));
}

TEST(HelperSocketTransport, TheClientOverItReadsPingAsAnswered) {
  TempDir dir;
  FakeHelperServer server(dir.path() / "helper.sock", [](const std::string& request) {
    return Json::parse(request)["op"] == "ping"
               ? FakeHelperServer::ok(R"({"protocol":1})")
               : std::optional<std::string>(R"({"v":1,"ok":false,"error":{"code":"unknown_op","message":"no"}})");
  });
  HelperSocketTransport transport(quick_options(dir.path() / "helper.sock"));
  HelperClient client(transport);
  // The same transport fails now and works once the server listens: a failed exchange must not
  // spoil later ones.
  EXPECT_FALSE(client.helper_ping());
  server.start();
  EXPECT_TRUE(client.helper_ping());
  EXPECT_EQ(client.helper_clear_attempts(), AppError::blocker("no"));
}

}  // namespace
}  // namespace sorvane
