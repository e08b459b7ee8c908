/*
 * Checks the way of a page's call into the program and of its answer back. decode_page_message
 * turns a message into a PageCall or a refusal text, route_page_call hands the call to the
 * key-value store or to a dispatch function, and answer_envelope wraps the outcome as "ok" or
 * "err". The routing tests use real stores in a temporary folder and a small fake dispatcher.
 */
#include "bridge/page_call.hpp"

#include "blocker/clock.hpp"
#include "test_support/temp_dir_test.hpp"

namespace sorvane {
namespace {

TEST(PageMessage, DecodesACallFromOurPageScript) {
  auto decoded = decode_page_message({{"token", "t0k"}, {"command", "list_block_groups"}, {"args", {{"a", 1}}}}, "t0k");
  ASSERT_TRUE(std::holds_alternative<PageCall>(decoded));
  EXPECT_EQ(std::get<PageCall>(decoded).command, "list_block_groups");
  EXPECT_EQ(std::get<PageCall>(decoded).args, Json({{"a", 1}}));
}

// An absent "args" and a null one both become {}, so code behind the decoder can look up keys
// without testing for null first.
TEST(PageMessage, MissingArgumentsAreAnEmptyObject) {
  for (Json message :
       {Json{{"token", "t"}, {"command", "x"}}, Json{{"token", "t"}, {"command", "x"}, {"args", nullptr}}}) {
    auto decoded = decode_page_message(message, "t");
    ASSERT_TRUE(std::holds_alternative<PageCall>(decoded)) << message.dump();
    EXPECT_EQ(std::get<PageCall>(decoded).args, Json::object());
  }
}

// The token must be a string equal to ours and the command a string. Messages that are no object
// at all, even null, must give a refusal text rather than throw.
TEST(PageMessage, RefusesMessagesWithoutOurTokenOrCommand) {
  const Json refused[] = {
      Json{{"command", "x"}},
      Json{{"token", "other"}, {"command", "x"}},
      Json{{"token", 1}, {"command", "x"}},
      Json{{"token", "t"}},
      Json{{"token", "t"}, {"command", 7}},
      Json("just text"),
      Json(),
  };
  for (const Json& message : refused) {
    EXPECT_TRUE(std::holds_alternative<std::string>(decode_page_message(message, "t"))) << message.dump();
  }
}

TEST(PageMessage, EnvelopesCarryTheValueUnchanged) {
  Json error = AppError::tray("tray not found").to_json();
  EXPECT_EQ(answer_envelope({true, nullptr}).dump(), R"({"ok":null})");
  // "b" stays ahead of "a": keys keep the order they were given in.
  EXPECT_EQ(answer_envelope({true, {{"b", 1}, {"a", 2}}}).dump(), R"({"ok":{"b":1,"a":2}})");
  EXPECT_EQ(answer_envelope({false, error}).dump(), R"({"err":{"error":"TrayError","message":"tray not found"}})");
  EXPECT_EQ(answer_envelope({false, "invalid args"}).dump(), R"({"err":"invalid args"})");
}

TEST(PageMessage, EnvelopeTextSurvivesTextThatIsNotUtf8) {
  EXPECT_EQ(answer_envelope_text({true, {{"a", 1}}}), R"({"ok":{"a":1}})");
  // A plain dump() would throw on the byte 0xFF and leave the page without an answer; the text
  // form writes U+FFFD instead.
  EXPECT_EQ(answer_envelope_text({false, "bad \xff byte"}), "{\"err\":\"bad \xEF\xBF\xBD byte\"}");
}

class RouteTest : public test_support::TempDirTest {
 protected:
  SystemClock clock;
  std::vector<std::string> dispatched;
  // Keeps the contract of a dispatch function: for an unknown name it returns false and never
  // calls answer; otherwise it answers and returns true.
  DispatchFn table = [this](const std::string& name, const Json&, AnswerFn answer) {
    dispatched.push_back(name);
    if (name != "list_block_groups") return false;
    answer({true, Json::array()});
    return true;
  };

  // Collects answers in a vector so that a missing or a second one shows in its size. The callback
  // refers to this local vector, so it must not be called after route_page_call returns.
  std::vector<Answer> route(const std::string& command, Json args, KeyValueStores& stores) {
    std::vector<Answer> answers;
    route_page_call({command, std::move(args)}, stores, table,
                    [&answers](Answer a) { answers.push_back(std::move(a)); });
    return answers;
  }
};

TEST_F(RouteTest, StoreCallsGoToTheStoreAndOthersToTheDispatcher) {
  KeyValueStores stores(dir, clock);
  auto set = route("plugin:store|set", {{"path", "s.json"}, {"key", "k"}, {"value", 1}}, stores);
  auto get = route("plugin:store|get", {{"path", "s.json"}, {"key", "k"}}, stores);
  auto groups = route("list_block_groups", Json::object(), stores);
  ASSERT_EQ(get.size(), 1u);
  EXPECT_TRUE(get[0].ok);
  EXPECT_EQ(get[0].value, 1);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].value, Json::array());
  // The two store calls are absent here: they never reached the dispatcher.
  EXPECT_EQ(dispatched, std::vector<std::string>{"list_block_groups"});
}

// Store names with an unknown operation or none get the same error as other unknown commands, with
// the name spelled as it was sent.
TEST_F(RouteTest, UnhandledNamesAnswerTheShellsOwnErrorOnce) {
  KeyValueStores stores(dir, clock);
  for (const char* name : {"List_Block_Groups", "nope", "plugin:store|explode", "plugin:store"}) {
    auto answers = route(name, Json::object(), stores);
    ASSERT_EQ(answers.size(), 1u) << name;
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].value, Json(std::string("command ") + name + " not found"));
  }
}

}  // namespace
}  // namespace sorvane
