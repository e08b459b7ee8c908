/*
 * Sends commands to the dispatcher by name with Json arguments and checks the answers that come
 * back. Tests that only need the answer go through call(), which waits for it; those on name
 * matching and direct commands use dispatch() itself, to see whether and when it answers. Failures
 * come in two forms: a plain string when the arguments cannot be decoded, and an object with error
 * and message when the command itself fails. Side effects are read from the store and the fake
 * host.
 */
#include "bridge/dispatcher.hpp"

#include <gtest/gtest.h>

#include "bridge/tests/dispatcher_rig.hpp"
#include "bridge/tests/page_commands.hpp"

namespace sorvane {
namespace {

// The rig is a base class, so each test gets a fresh store, fakes and dispatcher and can use them
// by their bare names.
class DispatcherTest : public ::testing::Test, public testing::DispatcherRig {
 protected:
  // Adds a group through the command itself and gives its id, for commands that need an existing
  // group.
  std::string add_limited_group() {
    const Answer added =
        call("add_block_group", {{"name", "Social"}, {"sessionBlocking", false}, {"dailyLimitMinutes", 30}});
    EXPECT_TRUE(added.ok) << added.value.dump();
    return added.value.at("id").get<std::string>();
  }
};

std::string decode_error(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

TEST_F(DispatcherTest, DecodingFailuresNameTheFirstBadKeyAndItsReason) {
  // A real group id, so that the minutes are the only thing wrong where both keys are given.
  const std::string group = add_limited_group();
  // The bounds of an unsigned 32-bit integer; 4294967296 in the cases below is the first value
  // past them.
  const std::string minutes_range = "an integer from 0 to 4294967295";
  // A well-formed schedule, so that the case using it fails at sessionBlocking and not earlier.
  const Json every_day = {
      {"days", {true, true, true, true, true, true, true}}, {"start_time", {9, 0}}, {"end_time", {17, 0}}};
  struct Case {
    std::string command;
    Json args;
    std::string expected;
  };
  // Range and type errors are worded differently: -1 is an invalid value, 1.5 an invalid type. The
  // case with minutes -1 and no groupId has two faults and must name groupId, which shows that
  // decoding stops at the first one.
  const std::vector<Case> cases = {
      {"use_group_allowance",
       {{"groupId", group}, {"minutes", -1}},
       decode_error("minutes", "use_group_allowance", "invalid value: integer `-1`, expected " + minutes_range)},
      {"use_group_allowance",
       {{"groupId", group}, {"minutes", 1.5}},
       decode_error("minutes", "use_group_allowance", "invalid type: floating point `1.5`, expected " + minutes_range)},
      {"use_group_allowance",
       {{"groupId", group}, {"minutes", 4294967296LL}},
       decode_error("minutes", "use_group_allowance",
                    "invalid value: integer `4294967296`, expected " + minutes_range)},
      {"use_group_allowance",
       {{"minutes", -1}},
       decode_error("groupId", "use_group_allowance", "command use_group_allowance missing required key groupId")},
      {"get_allowance_status", Json::object(),
       decode_error("groupId", "get_allowance_status", "command get_allowance_status missing required key groupId")},
      {"update_block_group",
       {{"id", group}, {"name", "x"}},
       decode_error("sessionBlocking", "update_block_group",
                    "command update_block_group missing required key sessionBlocking")},
      {"update_block_group",
       {{"id", group}, {"name", "x"}, {"sessionBlocking", "yes"}},
       decode_error("sessionBlocking", "update_block_group", "invalid type: string \"yes\", expected a boolean")},
      {"set_site_schedule",
       {{"id", "s"}, {"schedule", nullptr}},
       decode_error("schedule", "set_site_schedule", "invalid type: null, expected a schedule")},
      {"set_site_schedule",
       {{"id", "s"}, {"schedule", {{"days", {true}}, {"start_time", {9, 0}}, {"end_time", {17, 0}}}}},
       decode_error("schedule", "set_site_schedule", "invalid schedule: `days` must be an array of 7 booleans")},
      {"add_block_group",
       {{"name", "x"}, {"schedule", every_day}, {"sessionBlocking", 1}},
       decode_error("sessionBlocking", "add_block_group", "invalid type: integer `1`, expected a boolean")},
      {"add_blocked_site",
       {{"domain", "a.example"}, {"blockMode", {{"mode", "session"}}}},
       decode_error("blockMode", "add_blocked_site", "invalid type: map, expected a string")},
      {"set_site_block_mode", Json::object(),
       decode_error("id", "set_site_block_mode", "command set_site_block_mode missing required key id")},
      {"set_tray_title",
       {{"title", 3}},
       decode_error("title", "set_tray_title", "invalid type: integer `3`, expected a string")},
  };
  for (const auto& c : cases) {
    const Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    // The whole answer is the message as a Json string, without an object around it.
    EXPECT_EQ(answer.value, Json(c.expected)) << c.command << " " << c.args.dump();
  }
  // Nothing changed: no extra time, no new group, no title.
  store.with_lock([](BlockerStore& s) {
    EXPECT_TRUE(s.group_extra_time.empty());
    // These are the group from add_limited_group and the one a fresh store starts with. A third
    // would mean that the add_block_group case had gone through despite its error.
    EXPECT_EQ(s.groups.size(), 2u);
  });
  EXPECT_TRUE(host.titles.empty());
}

TEST_F(DispatcherTest, OptionalArgumentsTakeNullOrMissingAsAbsent) {
  const Answer minimal = call("add_block_group", {{"name", "Focus"}, {"sessionBlocking", true}});
  ASSERT_TRUE(minimal.ok) << minimal.value.dump();
  // Absent options come back as null and are not left out; at() would throw for a missing key.
  EXPECT_EQ(minimal.value.at("schedule"), Json(nullptr));
  EXPECT_EQ(minimal.value.at("daily_limit_minutes"), Json(nullptr));

  for (const Json& mode : {Json("session"), Json(nullptr)}) {
    // Each mode gets its own domain, so that the second add does not repeat the first. The extra
    // key in the call must be ignored, not refused.
    const std::string domain = mode.is_null() ? "b.example" : "a.example";
    const Answer site = call("add_blocked_site", {{"domain", domain}, {"blockMode", mode}, {"unknown", 1}});
    ASSERT_TRUE(site.ok) << site.value.dump();
    // No groupId was sent, so the site has to land in this group with either mode.
    EXPECT_EQ(site.value.at("group_id"), "always-blocked");
  }
}

TEST_F(DispatcherTest, NamesAreMatchedExactly) {
  bool answered = false;
  // Wrong case, a trailing space, camel case and an empty name: each must make dispatch() return
  // false without calling the answer function.
  for (const char* name : {"List_block_groups", "LIST_BLOCK_GROUPS", "list_block_groups ", "listBlockGroups", ""}) {
    EXPECT_FALSE(dispatcher.dispatch(name, Json::object(), [&](Answer) { answered = true; })) << name;
  }
  EXPECT_FALSE(answered);
}

TEST_F(DispatcherTest, DirectCommandsAnswerBeforeDispatchReturns) {
  const std::string group = add_limited_group();
  struct Case {
    std::string name;
    Json args;
  };
  for (const auto& c : std::vector<Case>{{"list_block_groups", {}},
                                         {"list_group_time_usage", {}},
                                         {"get_allowance_status", {{"groupId", group}}},
                                         {"set_tray_title", {{"title", "24:59"}}},
                                         {"focus_and_maximize_window", {}}}) {
    // The callback fills this local by reference, which works only if it runs before dispatch()
    // returns. Nothing waits here, so an answer arriving later from a worker thread would fail the
    // has_value check.
    std::optional<Answer> answer;
    ASSERT_TRUE(dispatcher.dispatch(c.name, c.args, [&](Answer a) { answer = std::move(a); }));
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_TRUE(answer->ok) << c.name << " " << answer->value.dump();
  }
  // The two commands meant for the host must each reach it exactly once, the title unchanged.
  EXPECT_EQ(host.titles, std::vector<std::string>{"24:59"});
  EXPECT_EQ(host.focus_calls, 1);
}

TEST_F(DispatcherTest, AnswersCarryResultsOrAppErrors) {
  // A command with nothing to report still answers, with null.
  const Answer none = call("stop_session_blocking");
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.value, Json(nullptr));

  const Answer missing = call("get_allowance_status", {{"groupId", "nope"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, Json::parse(R"({"error":"BlockerError","message":"Group not found"})"));

  // From here the fake host has an error to give for titles; it has to pass through the command
  // into the answer and keep its own kind, TrayError.
  host.tray_error = AppError::tray("tray not found");
  const Answer tray = call("set_tray_title", {{"title", ""}});
  EXPECT_EQ(tray.value, Json::parse(R"({"error":"TrayError","message":"tray not found"})"));

  const Answer status = call("get_blocker_status");
  ASSERT_TRUE(status.ok);
  // Compared as text, so the names and the order of the keys are fixed as well as the values.
  EXPECT_EQ(
      status.value.dump(),
      R"({"helper_ready":true,"enabled":true,"session_active":false,"site_count":0,"active_domain_count":0,)"
      R"("last_sync_at":null,"last_sync_error":null,"tracking_ok":false,"tracking_error":null,"last_active_domain":null})");
}

TEST_F(DispatcherTest, AFailureInsideACommandIsAnsweredNotDropped) {
  // A broken helper connection must still lead to an answer, since the caller of a command waits
  // for one. It is an InternalError that carries the text of the failure.
  helper.connection_breaks = true;
  const Answer answer = call("get_blocked_attempts");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            Json::parse(R"({"error":"InternalError","message":"command failed: helper connection reset"})"));
  helper.connection_breaks = false;
  // The failure must not stick: the same dispatcher and helper serve the next call.
  EXPECT_TRUE(call("get_blocked_attempts").ok);
}

TEST_F(DispatcherTest, EveryCommandOfTheTableIsHandled) {
  for (const auto& name : testing::kPageCommands) {
    // Empty arguments are enough: a command that needs a key answers with a decoding error naming
    // the command, which shows that its own entry was reached. A name the dispatcher does not know
    // already fails the test inside call().
    const Answer answer = call(name, Json::object());
    // Each either runs or fails decoding with its own name; none is a stand-in.
    if (answer.ok) continue;
    // A string is a decoding error; an object is an error from the command itself, which may well
    // fail here.
    if (answer.value.is_string()) {
      EXPECT_NE(answer.value.get<std::string>().find("for command `" + name + "`"), std::string::npos) << name;
    } else {
      EXPECT_NE(answer.value.at("message"), "not implemented yet") << name;
    }
  }
}

}  // namespace
}  // namespace sorvane
