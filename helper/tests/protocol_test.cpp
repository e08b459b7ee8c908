/*
 * Feeds request lines to parse_request and checks which alternative of ParsedRequest comes back: a
 * Request with its op, domains and active flag, or a ProtocolError with a code. Tables of lines
 * cover refusals and plain operations, and separate tests cover the domain cap and the clean-up of
 * names. The last test goes the other way, turning a result and errors into answer lines, one of
 * them built from a refused request.
 */
#include "protocol.hpp"

#include <gtest/gtest.h>

namespace sorvane::helper {
namespace {

using nlohmann::json;

// Codes are compared exactly, while the message only has to be non-empty, so its wording can
// change without touching the table.
struct RejectCase {
  std::string line;
  std::string code;
};

TEST(ProtocolTest, RejectsBadRequestsWithTheirCode) {
  // A version that is missing or not an integer is bad_request, but the integers 0 and 2 are
  // unsupported_version. Likewise a domain of the wrong type is bad_request, but a string that is
  // no valid name, such as "b c", is invalid_domain. The last line holds the byte 0xff, which is
  // not valid UTF-8.
  const std::vector<RejectCase> cases = {
      {"", "bad_request"},
      {"{", "bad_request"},
      {"not json", "bad_request"},
      {"[1,2]", "bad_request"},
      {"\"ping\"", "bad_request"},
      {"null", "bad_request"},
      {R"({"op":"ping"})", "bad_request"},
      {R"({"v":"1","op":"ping"})", "bad_request"},
      {R"({"v":1.5,"op":"ping"})", "bad_request"},
      {R"({"v":2,"op":"ping"})", "unsupported_version"},
      {R"({"v":0,"op":"ping"})", "unsupported_version"},
      {R"({"v":1})", "bad_request"},
      {R"({"v":1,"op":7})", "bad_request"},
      {R"({"v":1,"op":"reboot"})", "unknown_op"},
      {R"({"v":1,"op":"set_rules","active":true})", "bad_request"},
      {R"({"v":1,"op":"set_rules","domains":"a.com","active":true})", "bad_request"},
      {R"({"v":1,"op":"set_rules","domains":["a.com",3],"active":true})", "bad_request"},
      {R"({"v":1,"op":"set_rules","domains":["a.com"]})", "bad_request"},
      {R"({"v":1,"op":"set_rules","domains":["a.com"],"active":"yes"})", "bad_request"},
      {R"({"v":1,"op":"set_rules","domains":["a.com","b c"],"active":true})", "invalid_domain"},
      {R"({"v":1,"op":"set_rules","domains":["a.com\n127.0.0.1 x"],"active":true})", "invalid_domain"},
      {R"({"v":1,"op":"set_rules","domains":["#x"],"active":true})", "invalid_domain"},
      {R"({"v":1,"op":"set_rules","domains":[""],"active":true})", "invalid_domain"},
      {"{\"v\":1,\"op\":\"ping\",\"x\":\"\xff\"}", "bad_request"},
  };
  for (const RejectCase& c : cases) {
    const ParsedRequest parsed = parse_request(c.line);
    const auto* error = std::get_if<ProtocolError>(&parsed);
    // get_if gives null when the line was accepted; ASSERT ends the test there, before error is
    // dereferenced.
    ASSERT_NE(error, nullptr) << c.line;
    EXPECT_EQ(error->code, c.code) << c.line;
    EXPECT_FALSE(error->message.empty()) << c.line;
  }
}

TEST(ProtocolTest, MoreDistinctDomainsThanTheCapAreTooLarge) {
  json domains = json::array();
  for (std::size_t i = 0; i < kMaxDomains; ++i) domains.push_back("site-" + std::to_string(i) + ".com");
  const auto request = [&] {
    return json{{"v", 1}, {"op", "set_rules"}, {"domains", domains}, {"active", true}}.dump();
  };
  domains.push_back("site-0.com");  // a repeat does not count
  ASSERT_TRUE(std::holds_alternative<Request>(parse_request(request())));
  // Now kMaxDomains + 1 names are distinct. The list before had kMaxDomains + 1 entries too, but
  // one was a repeat, so the cap applies to distinct names.
  domains.push_back("one-more.com");
  const auto parsed = parse_request(request());
  ASSERT_TRUE(std::holds_alternative<ProtocolError>(parsed));
  EXPECT_EQ(std::get<ProtocolError>(parsed).code, "too_large");
}

TEST(ProtocolTest, ParsesEachOperation) {
  struct Case {
    std::string line;
    Op op;
  };
  // The order of members does not matter, and an unknown one such as "extra" is ignored.
  for (const Case& c : {Case{R"({"v":1,"op":"ping"})", Op::Ping},
                        Case{R"({"op":"blocked_attempts","v":1,"extra":[1]})", Op::BlockedAttempts},
                        Case{R"({"v":1,"op":"clear_attempts"})", Op::ClearAttempts},
                        Case{R"({"v":1,"op":"record_attempt","domain":"a.com"})", Op::RecordAttempt}}) {
    const ParsedRequest parsed = parse_request(c.line);
    ASSERT_TRUE(std::holds_alternative<Request>(parsed)) << c.line;
    EXPECT_EQ(std::get<Request>(parsed).op, c.op) << c.line;
  }
}

TEST(ProtocolTest, SetRulesLowercasesAndDropsDuplicatesKeepingOrder) {
  const ParsedRequest parsed =
      parse_request(R"({"v":1,"op":"set_rules","domains":["B.com","a.com","b.COM","c.net"],"active":true})");
  ASSERT_TRUE(std::holds_alternative<Request>(parsed));
  const Request& request = std::get<Request>(parsed);
  EXPECT_EQ(request.op, Op::SetRules);
  EXPECT_TRUE(request.active);
  // Repeats are found after lowercasing: b.COM equals the earlier B.com and is dropped, and the
  // first occurrence sets the position.
  EXPECT_EQ(request.domains, (std::vector<std::string>{"b.com", "a.com", "c.net"}));
}

TEST(ProtocolTest, RecordAttemptTakesOneValidNameInLowerCase) {
  const ParsedRequest parsed = parse_request(R"({"v":1,"op":"record_attempt","domain":"Mail.Example.COM"})");
  ASSERT_TRUE(std::holds_alternative<Request>(parsed));
  EXPECT_EQ(std::get<Request>(parsed).domains, std::vector<std::string>{"mail.example.com"});
  struct Case {
    std::string line;
    std::string code;
  };
  for (const Case& c : {Case{R"({"v":1,"op":"record_attempt"})", "bad_request"},
                        Case{R"({"v":1,"op":"record_attempt","domain":["a.com"]})", "bad_request"},
                        Case{R"({"v":1,"op":"record_attempt","domain":"a b.com"})", "invalid_domain"},
                        Case{R"({"v":1,"op":"record_attempt","domain":""})", "invalid_domain"}}) {
    const ParsedRequest refused = parse_request(c.line);
    ASSERT_TRUE(std::holds_alternative<ProtocolError>(refused)) << c.line;
    EXPECT_EQ(std::get<ProtocolError>(refused).code, c.code) << c.line;
  }
}

TEST(ProtocolTest, AnswersAreOneJsonLineEach) {
  // nlohmann::json keeps object keys sorted, which fixes the order ok, result, v and lets the
  // whole line be compared as text.
  EXPECT_EQ(ok_answer(nullptr), "{\"ok\":true,\"result\":null,\"v\":1}\n");
  const json error = json::parse(error_answer({"unknown_op", "unknown operation \"x\""}));
  EXPECT_EQ(error,
            json::parse(R"({"v":1,"ok":false,"error":{"code":"unknown_op","message":"unknown operation \"x\""}})"));
  // A client's bytes quoted back never break the line.
  const auto parsed = parse_request(R"({"v":1,"op":"bad\u0000\n\u00e9op"})");
  const std::string answer = error_answer(std::get<ProtocolError>(parsed));
  // The op holds a real newline once parsed. The first newline found must be the final byte, so
  // one quoted in the message has to be escaped again.
  EXPECT_EQ(answer.find('\n'), answer.size() - 1);
  EXPECT_FALSE(json::parse(answer).is_discarded());
}

}  // namespace
}  // namespace sorvane::helper
