/*
 * Drives the blocker's commands from end to end: each call goes through a BlockerContext to a real
 * store in a temporary directory, with fakes for the helper, the platform and the clock. Commands
 * that edit the store change it under its lock and save it, and the tests compare the answer, the
 * state in memory and the JSON on disk. Many then push the active domains to the helper, and they
 * differ in whether they ping first, record the outcome or pass the helper's error on. Later tests
 * cover a lock left broken by an exception, the helper's installation with its cooldown, and the
 * closing of browser tabs.
 */
#include "blocker/commands.hpp"

#include <gtest/gtest.h>

#include "blocker/blocking.hpp"
#include "blocker/domain_filter.hpp"
#include "blocker/rule_sync.hpp"
#include "blocker/timestamps.hpp"
#include "test_support/fakes.hpp"
#include "test_support/temp_dir.hpp"

namespace sorvane {
namespace {

using test_support::FakeClock;
using test_support::FakeHelper;
using test_support::FakePlatform;
using test_support::TempDir;

// The order of the members matters: the store is loaded from the directory with the clock, so both
// have to exist before it, and the context is put together last. Tests change the fakes after
// that, for example helper.reachable, and the commands see the change.
class Commands : public ::testing::Test {
 protected:
  TempDir dir;
  FakeClock clock;
  GuardedStore store{load_store(dir.path(), clock)};
  FakeHelper helper;
  FakePlatform platform;
  // Background tasks are only collected here and never run, so a test can tell that a command
  // started one without its effects getting in the way.
  std::vector<std::function<void()>> spawned;
  // Pauses are noted instead of waited for, and they do not move the fake clock.
  std::vector<std::chrono::milliseconds> sleeps;
  BlockerContext ctx{store,
                     helper,
                     platform,
                     clock,
                     [this](std::function<void()> task) { spawned.push_back(std::move(task)); },
                     [this](std::chrono::milliseconds pause) { sleeps.push_back(pause); }};

  // A failed command is reported without ending the test, and null takes the place of the answer.
  static Json ok(const Result<Json>& result) {
    if (const auto* error = std::get_if<AppError>(&result)) {
      ADD_FAILURE() << "failed: " << error->debug();
      return nullptr;
    }
    return std::get<Json>(result);
  }
  static AppError failure(const Result<Json>& result) {
    if (const auto* error = std::get_if<AppError>(&result)) return *error;
    ADD_FAILURE() << "succeeded: " << std::get<Json>(result).dump();
    return AppError::internal("");
  }
  /// Reads the store in memory, whatever the state of its lock.
  template <typename F>
  auto read(F f) {
    // Goes past the broken-lock check, so that tests can still look at the state after
    // break_lock().
    return store.with_lock_even_if_broken([&](BlockerStore& s) { return f(s); });
  }
  std::string group(std::optional<std::uint32_t> limit = std::nullopt, bool session = false, std::string name = "G") {
    return ok(add_block_group(ctx, {std::move(name), std::nullopt, session, limit})).at("id").get<std::string>();
  }
  std::string site(const std::string& domain, const std::string& group_id) {
    // Adding a site this way has side effects: it switches the blocker on and records a sync.
    // Tests that look at either have to set their own state after calling it.
    return ok(add_site_to_group(ctx, domain, group_id)).at("id").get<std::string>();
  }
  // An exception that leaves with_lock marks the lock as broken, and ordinary commands refuse to
  // work from then on. The exception still reaches the caller, which is why it is expected here.
  void break_lock() {
    EXPECT_THROW(store.with_lock([](BlockerStore&) -> int { throw std::runtime_error("failure under the lock"); }),
                 std::runtime_error);
  }
  // Parses the file anew on each call, so it shows what was saved, not what is in memory.
  Json file() const { return Json::parse(dir.read()); }
  // Counts from the start of the test, pushes made during the setup included; compare two readings
  // to measure one command.
  std::size_t pushes() const { return helper.requests("set_rules").size(); }
};

TEST_F(Commands, AddBlockedSiteGoesToTheBuiltInGroupAndPushesWhenReachable) {
  // The mode "session" is accepted but has no effect: the site joins the built-in group and is
  // stored as permanent.
  const Json added = ok(add_blocked_site(ctx, "  Example.COM ", std::string("session")));
  EXPECT_EQ(added.at("domain"), "example.com");
  EXPECT_EQ(added.at("group_id"), "always-blocked");
  EXPECT_EQ(added.at("block_mode"), Json::parse(R"({"mode":"permanent"})"));
  EXPECT_EQ(added.at("added_at"), "2025-03-03T11:00:00Z");
  // The order of the keys is part of the answer's form, so they are gathered in sequence and
  // compared as a list.
  std::vector<std::string> keys;
  for (const auto& [key, value] : added.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "domain", "added_at", "block_mode", "group_id"}));
  EXPECT_EQ(file()["sites"][0], added);

  const auto pushed = helper.requests("set_rules");
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0]["domains"], Json::array({"example.com"}));
  EXPECT_EQ(pushed[0]["active"], true);
  EXPECT_EQ(read([](BlockerStore& s) { return s.last_sync_at; }), std::nullopt);  // nothing recorded

  // With the helper away the site is still added. The push is skipped, and unlike the commands
  // that record their sync, this one leaves no error behind.
  helper.reachable = false;
  ok(add_blocked_site(ctx, "other.example", std::nullopt));
  EXPECT_EQ(pushes(), 1u);
  EXPECT_EQ(read([](BlockerStore& s) { return s.last_sync_error; }), std::nullopt);
}

TEST_F(Commands, SiteChecksInOrder) {
  const std::string g = group();
  ok(add_blocked_site(ctx, "taken.example", std::nullopt));
  struct Case {
    std::function<Result<Json>()> run;
    AppError expected;
  };
  // The fourth case is wrong in two ways, and the domain error has to win over the missing group;
  // its text carries the input as typed, leading space included. The second shows that a domain is
  // unique across groups: it sits in the built-in group and is refused for another one.
  const std::vector<Case> cases = {
      {[&] { return add_blocked_site(ctx, "Taken.Example.", std::nullopt); },
       AppError::blocker("taken.example is already in the list")},
      {[&] { return add_site_to_group(ctx, "TAKEN.example", g); }, AppError::blocker("Site already exists")},
      {[&] { return add_site_to_group(ctx, "new.example", "no-such-group"); }, AppError::blocker("Group not found")},
      {[&] { return add_site_to_group(ctx, " exa_mple.com", "no-such-group"); },
       AppError::invalid_domain(" exa_mple.com")},
      {[&] { return add_blocked_site(ctx, "www.example.com", std::nullopt); },
       AppError::invalid_domain("www.example.com")},
      {[&] { return remove_blocked_site(ctx, "nope"); }, AppError::blocker("site not found")},
      {[&] { return set_site_block_mode(ctx, "nope", "session"); }, AppError::blocker("site not found")},
      {[&] { return set_site_schedule(ctx, "nope", Schedule{}); }, AppError::blocker("site not found")},
  };
  // Taken after the setup, so that the comparison below proves that no refused command altered the
  // file.
  const std::string before = dir.read();
  for (const auto& c : cases) EXPECT_EQ(failure(c.run()), c.expected) << c.expected.message;
  EXPECT_EQ(dir.read(), before);
  EXPECT_EQ(read([](BlockerStore& s) { return s.sites.size(); }), 1u);
}

TEST_F(Commands, TheThousandSiteCapAppliesOnlyToAddBlockedSite) {
  store.with_lock([&](BlockerStore& s) {
    // These 999 sites exist only in memory until the next command saves the whole store. One more
    // makes 1000, which is still allowed; the one after that is refused.
    for (int i = 0; i < 999; ++i)
      s.sites.push_back({new_id(), "site" + std::to_string(i) + ".example", clock.utc_now(), PermanentMode{},
                         std::string(kAlwaysBlockedId)});
  });
  ok(add_blocked_site(ctx, "thousandth.example", std::nullopt));
  EXPECT_EQ(failure(add_blocked_site(ctx, "one-more.example", std::nullopt)),
            AppError::blocker("maximum 1000 domains allowed"));
  // The other way of adding has no such cap and brings the total to 1001.
  ok(add_site_to_group(ctx, "one-more.example", kAlwaysBlockedId));
  EXPECT_EQ(file()["sites"].size(), 1001u);
}

TEST_F(Commands, AddSiteToGroupSwitchesTheBlockerOnAndAddBlockedSiteDoesNot) {
  const std::string g = group();
  helper.reachable = false;
  // The command fails because the push does, yet the switch is already off and saved by then. The
  // rest of the test depends on that.
  EXPECT_EQ(failure(set_blocker_enabled(ctx, false)), AppError::blocker(test_support::kNoHelperTransport));
  ok(add_blocked_site(ctx, "a.example", std::nullopt));
  EXPECT_FALSE(file()["enabled"].get<bool>());
  ok(add_site_to_group(ctx, "b.example", g));
  EXPECT_TRUE(file()["enabled"].get<bool>());
}

TEST_F(Commands, SyncAndRecordWritesTheOutcome) {
  const std::string g = group();
  struct Case {
    bool reachable;
    std::optional<AppError> set_rules_error;
    std::optional<std::string> expected_error;
  };
  // An unreachable helper is recorded as a plain sentence, while an error from the push itself is
  // recorded in its debug form, quotes escaped. The success in the last row has to clear the error
  // left by the row before.
  const std::vector<Case> cases = {
      {false, std::nullopt, "helper unreachable"},
      {true, AppError::blocker("rules \"refused\""), "BlockerError(\"rules \\\"refused\\\"\")"},
      {true, AppError::helper_unreachable(), "HelperUnreachable"},
      {true, std::nullopt, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    helper.reachable = c.reachable;
    helper.set_rules_error = c.set_rules_error;
    // Moving the clock gives each round its own time, so the check after the loop can only match
    // the sync of the last, successful round.
    clock.advance(std::chrono::seconds(1));
    // The counter makes a new domain for each round, as a repeated one would be refused before any
    // sync.
    ok(add_site_to_group(ctx, "s" + std::to_string(n++) + ".example", g));
    EXPECT_EQ(read([](BlockerStore& s) { return s.last_sync_error; }), c.expected_error);
  }
  EXPECT_EQ(read([](BlockerStore& s) { return s.last_sync_at; }), clock.utc_now());
  helper.reachable = false;
  ok(add_block_group(ctx, {"H", std::nullopt, false, std::nullopt}));
  EXPECT_EQ(read([](BlockerStore& s) { return s.last_sync_at; }), clock.utc_now());  // kept on failure
  EXPECT_EQ(read([](BlockerStore& s) { return s.last_sync_error; }), "helper unreachable");
}

TEST_F(Commands, SiteModeAndScheduleChanges) {
  const std::string id = site("a.example", kAlwaysBlockedId);
  // Only the exact word "session" selects the session mode; anything else falls back to permanent,
  // the capitalised spelling and the empty string included. Even "scheduled" does, because a
  // schedule is set through set_site_schedule.
  const std::vector<std::pair<std::string, BlockMode>> cases = {{"session", SessionMode{}},
                                                                {"permanent", PermanentMode{}},
                                                                {"scheduled", PermanentMode{}},
                                                                {"", PermanentMode{}},
                                                                {"Session", PermanentMode{}}};
  for (const auto& [mode, expected] : cases) {
    ok(set_site_block_mode(ctx, id, mode));
    EXPECT_EQ(read([](BlockerStore& s) { return s.sites[0].block_mode; }), expected) << mode;
  }
  const Schedule odd{{true, false, true, false, true, false, true}, {25, 70}, {200, 0}};  // kept as received
  ok(set_site_schedule(ctx, id, odd));
  EXPECT_EQ(read([](BlockerStore& s) { return s.sites[0].block_mode; }), BlockMode{ScheduledMode{odd}});
  EXPECT_EQ(file()["sites"][0]["block_mode"]["schedule"]["start_time"], Json::array({25, 70}));
  // Changing a site's mode does not take it out of its group.
  EXPECT_EQ(read([](BlockerStore& s) { return s.sites[0].group_id; }), std::string(kAlwaysBlockedId));
  ok(remove_blocked_site(ctx, id));
  EXPECT_TRUE(file()["sites"].empty());
}

TEST_F(Commands, GroupsAreAddedUpdatedAndRemoved) {
  const Json added = ok(add_block_group(ctx, {"  Social ", std::nullopt, true, 0}));
  // The id is new on each run, so the comparison starts at the name. The name keeps its spaces,
  // and the limit stays 0 rather than turning into null.
  EXPECT_EQ(added.dump().substr(added.dump().find("\"name\"")),
            R"("name":"  Social ","schedule":null,"session_blocking":true,"daily_limit_minutes":0})");
  const std::string id = added.at("id").get<std::string>();
  ok(add_block_group(ctx, {"  Social ", std::nullopt, false, std::nullopt}));  // same name accepted
  site("a.example", id);
  // Usage and extra time are planted here for two later checks: editing the group has to keep the
  // 50 seconds, and removing it has to drop both entries.
  store.with_lock([&](BlockerStore& s) {
    s.daily_used_seconds[id] = 50;
    s.group_extra_time[id] = clock.utc_now() + std::chrono::hours(1);
  });

  const Schedule nights{{true, true, true, true, true, true, true}, {22, 0}, {6, 0}};
  ok(update_block_group(ctx, id, {"Night", nights, false, std::nullopt}));
  // Index 0 holds the built-in group, so the first group added is at 1.
  EXPECT_EQ(file()["groups"][1], to_json(BlockGroup{id, "Night", nights, false, std::nullopt}));
  EXPECT_EQ(read([&](BlockerStore& s) { return used_seconds(s, id); }), 50u);
  EXPECT_EQ(failure(update_block_group(ctx, "missing", {"x", std::nullopt, false, std::nullopt})),
            AppError::blocker("Group not found"));

  const std::string groups_before = file()["groups"].dump();
  // Removing an unknown group counts as success and changes nothing, whereas updating one is an
  // error.
  ok(remove_block_group(ctx, "missing"));
  EXPECT_EQ(file()["groups"].dump(), groups_before);

  ok(remove_block_group(ctx, id));
  const Json after = file();
  // The built-in group and the second "Social" remain. The removed group takes its site, its usage
  // and its extra time along; the last is stored in the file under group_bypass.
  EXPECT_EQ(after["groups"].size(), 2u);
  EXPECT_TRUE(after["sites"].empty());
  EXPECT_TRUE(after["daily_used_seconds"].empty());
  EXPECT_TRUE(after["group_bypass"].empty());
}

TEST_F(Commands, GroupNamesLongerThanAnyoneTypesAreRefused) {
  // The limit counts characters, not bytes: the accented letter takes two bytes, and the name
  // still fits.
  const std::string longest = std::string(199, 'a') + "\u00e9";  // 200 characters, 201 bytes
  const std::string id = ok(add_block_group(ctx, {longest, std::nullopt, false, std::nullopt})).at("id");
  const AppError too_long = AppError::blocker("Group name is too long (at most 200 characters)");
  const std::string groups_before = file()["groups"].dump();
  EXPECT_EQ(failure(add_block_group(ctx, {longest + "b", std::nullopt, false, std::nullopt})), too_long);
  // Ten mebibytes of text: the update has to apply the same limit as the creation, or an edit
  // could bloat the state file.
  EXPECT_EQ(failure(update_block_group(ctx, id, {std::string(10u << 20, 'x'), std::nullopt, false, std::nullopt})),
            too_long);
  EXPECT_EQ(file()["groups"].dump(), groups_before);
}

TEST_F(Commands, AllowanceChecksAndExtraTime) {
  const std::string limited = group(30);
  const std::string unlimited = group();
  struct Case {
    std::string group;
    std::uint32_t minutes;
    std::optional<std::string> error;
  };
  // The checks run in a fixed order: first the group, then its limit, then the minutes. That is
  // why 0 minutes for the unlimited group complains about the missing limit. Both ends of the
  // range, 1 and 480, are accepted.
  const std::vector<Case> cases = {
      {"missing", 10, "Group not found"},
      {unlimited, 0, "Group has no daily limit"},
      {unlimited, 10, "Group has no daily limit"},
      {limited, 0, "Bypass duration must be 1\u2013480 minutes"},
      {limited, 481, "Bypass duration must be 1\u2013480 minutes"},
      {limited, 1, std::nullopt},
      {limited, 480, std::nullopt},
  };
  for (const auto& c : cases) {
    const Result<Json> result = use_group_allowance(ctx, c.group, c.minutes);
    if (c.error) {
      EXPECT_EQ(failure(result), AppError::blocker(*c.error)) << c.minutes;
    } else {
      ok(result);
    }
  }
  // The second grant replaced the first: it runs 480 minutes from now.
  store.with_lock([&](BlockerStore& s) { s.daily_used_seconds[limited] = 125; });
  // The half second shows that fractions survive in both time formats: the answer ends in +00:00,
  // the file in Z.
  clock.advance(std::chrono::milliseconds(500));
  const Json record = ok(use_group_allowance(ctx, limited, 15));
  // Used minutes are rounded down, so 125 seconds count as 2. The end is 11:00:00.5 plus 15
  // minutes: the shorter grant replaces the one of 480 minutes instead of extending it.
  EXPECT_EQ(record.dump(),
            R"({"used":2,"used_seconds":125,"total":30,"bypass_expires_at":"2025-03-03T11:15:00.500+00:00"})");
  EXPECT_EQ(file()["group_bypass"][limited], "2025-03-03T11:15:00.500Z");

  clock.advance(std::chrono::hours(1));  // passed, still shown
  EXPECT_EQ(ok(get_allowance_status(ctx, limited)), record);
  EXPECT_EQ(ok(get_allowance_status(ctx, unlimited)).dump(),
            R"({"used":0,"used_seconds":0,"total":null,"bypass_expires_at":null})");
  EXPECT_EQ(failure(get_allowance_status(ctx, "missing")), AppError::blocker("Group not found"));
}

TEST_F(Commands, TimeUsageListsOnlyGroupsWithUsageToday) {
  const std::string a = group(30, false, "A");
  group(30, false, "B");
  const std::string c = group(std::nullopt, false, "C");
  store.with_lock([&](BlockerStore& s) {
    // 59 seconds come out as 0 minutes, yet the group is listed, because any usage counts. Group B
    // has none and is left out; C has no limit and is listed with a null total.
    s.daily_used_seconds[a] = 59;
    s.daily_used_seconds[c] = 120;
  });
  EXPECT_EQ(ok(list_group_time_usage(ctx)).dump(),
            R"([{"group_id":")" + a + R"(","group_name":"A","minutes_used":0,"minutes_total":30},)" +
                R"({"group_id":")" + c + R"(","group_name":"C","minutes_used":2,"minutes_total":null}])");
  clock.set_local(1, 0, 5, test_support::date(2025, 3, 4));  // the next day rolls the usage away
  // Nothing else rolls the usage over in this test, so the listing has to do it before it answers.
  EXPECT_EQ(ok(list_group_time_usage(ctx)), Json::array());
}

TEST_F(Commands, SetBlockerEnabledSavesThenReportsTheHelpersOwnError) {
  helper.set_rules_error = AppError::blocker("helper refused");
  // The helper's own error comes back unchanged, but the new setting has been saved before the
  // push, as the next check shows.
  EXPECT_EQ(failure(set_blocker_enabled(ctx, false)), AppError::blocker("helper refused"));
  EXPECT_FALSE(file()["enabled"].get<bool>());
  EXPECT_EQ(helper.requests("ping").size(), 0u);  // pushed without a ping
  // This command hands the error to its caller and does not record it as a sync result.
  EXPECT_EQ(read([](BlockerStore& s) { return s.last_sync_error; }), std::nullopt);

  helper.set_rules_error.reset();
  EXPECT_EQ(ok(set_blocker_enabled(ctx, true)), Json(nullptr));
  EXPECT_TRUE(file()["enabled"].get<bool>());
}

TEST_F(Commands, SessionBlockingWithAReachableHelper) {
  const std::string focus = group(std::nullopt, true, "Focus");
  site("focus.example", focus);
  site("always.example", kAlwaysBlockedId);
  // Drops whatever the setup started, so that the check below sees only tasks of the session
  // command.
  spawned.clear();
  EXPECT_EQ(ok(start_session_blocking(ctx)), Json(nullptr));
  EXPECT_TRUE(read([](BlockerStore& s) { return s.session_active; }));
  EXPECT_EQ(read([](BlockerStore& s) { return s.last_sync_at; }), clock.utc_now());
  // The domains keep the order in which the sites were added, and the permanently blocked one is
  // sent again: a push carries the full list, not the difference.
  EXPECT_EQ(helper.requests("set_rules").back()["domains"], Json::array({"focus.example", "always.example"}));
  // The browsers switch the session's open tabs to the block page; none is closed.
  EXPECT_EQ(platform.shown().back(), (std::vector<ActiveBlock>{
                                         {"focus.example", "Focus", BlockReason::Session, std::nullopt},
                                         {"always.example", kAlwaysBlockedName, BlockReason::Permanent, std::nullopt},
                                     }));
  EXPECT_TRUE(spawned.empty());
  EXPECT_TRUE(platform.closed().empty());

  const std::size_t before = pushes();
  ok(stop_session_blocking(ctx));
  EXPECT_FALSE(read([](BlockerStore& s) { return s.session_active; }));
  EXPECT_EQ(helper.requests("set_rules").back()["domains"], Json::array({"always.example"}));
  // Stopping sends a single push, which already lacks the session's site.
  EXPECT_EQ(pushes(), before + 1);
  EXPECT_EQ(platform.shown().back(),
            (std::vector<ActiveBlock>{{"always.example", kAlwaysBlockedName, BlockReason::Permanent, std::nullopt}}));
}

TEST_F(Commands, SessionBlockingReportsAnUnreachableHelper) {
  helper.reachable = false;
  EXPECT_EQ(failure(start_session_blocking(ctx)), AppError::blocker("helper unreachable"));
  // The error does not undo the session: it stays active and the failure is recorded, so the
  // caller sees an error while the block is on in the browsers.
  EXPECT_TRUE(read([](BlockerStore& s) { return s.session_active; }));
  EXPECT_EQ(read([](BlockerStore& s) { return s.last_sync_error; }), "helper unreachable");
  EXPECT_TRUE(spawned.empty());
  EXPECT_EQ(platform.shown().size(), 1u) << "the browsers block without the helper";
  EXPECT_EQ(file()["enabled"], true);
}

TEST_F(Commands, StatusAndAttempts) {
  site("a.example", kAlwaysBlockedId);
  helper.attempts = Json::parse(R"([{"domain":"a.example","count":3,"last_at":1740000000}])");
  EXPECT_EQ(ok(get_blocked_attempts(ctx)), helper.attempts);
  EXPECT_EQ(ok(clear_blocked_attempts(ctx)), Json(nullptr));
  Json status = ok(get_blocker_status(ctx));
  EXPECT_EQ(status["helper_ready"], true);
  EXPECT_EQ(status["site_count"], 1);
  EXPECT_EQ(status["active_domain_count"], 1);
  // The time comes from the sync that site() recorded during the setup.
  EXPECT_EQ(status["last_sync_at"], "2025-03-03T11:00:00+00:00");

  helper.reachable = false;
  EXPECT_EQ(failure(get_blocked_attempts(ctx)), AppError::blocker(test_support::kNoHelperTransport));
  EXPECT_EQ(failure(clear_blocked_attempts(ctx)), AppError::blocker(test_support::kNoHelperTransport));
  // The status command still answers when the helper is away and reports that as helper_ready,
  // while the two commands for attempts fail.
  status = ok(get_blocker_status(ctx));
  EXPECT_EQ(status["helper_ready"], false);
}

TEST_F(Commands, ABrokenLockRefusesEveryCommandThatTakesIt) {
  // The group and the site have to be made first, since these commands would be refused too once
  // the lock is broken.
  const std::string g = group(10);
  const std::string s = site("a.example", g);
  break_lock();
  const AppError poisoned = AppError::internal("blocker lock poisoned");
  const std::vector<std::pair<std::string, std::function<Result<Json>()>>> refused = {
      {"add_blocked_site", [&] { return add_blocked_site(ctx, "b.example", std::nullopt); }},
      {"add_site_to_group", [&] { return add_site_to_group(ctx, "b.example", g); }},
      {"remove_blocked_site", [&] { return remove_blocked_site(ctx, s); }},
      {"set_site_block_mode", [&] { return set_site_block_mode(ctx, s, "session"); }},
      {"set_site_schedule", [&] { return set_site_schedule(ctx, s, Schedule{}); }},
      {"list_blocked_sites", [&] { return list_blocked_sites(ctx); }},
      {"add_block_group",
       [&] {
         return add_block_group(ctx, {"x", std::nullopt, false, std::nullopt});
       }},
      {"update_block_group",
       [&] {
         return update_block_group(ctx, g, {"x", std::nullopt, false, std::nullopt});
       }},
      {"remove_block_group", [&] { return remove_block_group(ctx, g); }},
      {"list_block_groups", [&] { return list_block_groups(ctx); }},
      {"use_group_allowance", [&] { return use_group_allowance(ctx, g, 5); }},
      {"get_allowance_status", [&] { return get_allowance_status(ctx, g); }},
      {"list_group_time_usage", [&] { return list_group_time_usage(ctx); }},
      {"set_blocker_enabled", [&] { return set_blocker_enabled(ctx, false); }},
      {"start_session_blocking", [&] { return start_session_blocking(ctx); }},
      {"stop_session_blocking", [&] { return stop_session_blocking(ctx); }},
      {"get_blocker_status", [&] { return get_blocker_status(ctx); }},
      {"diagnose_tracking", [&] { return diagnose_tracking(ctx); }},
      {"close_browser_tabs_for_group", [&] { return close_browser_tabs_for_group(ctx, g); }},
  };
  // Neither the file nor the session flag may change: a refused command has to stop before it
  // touches anything.
  const std::string before = dir.read();
  for (const auto& [name, run] : refused) EXPECT_EQ(failure(run()), poisoned) << name;
  EXPECT_EQ(dir.read(), before);
  EXPECT_FALSE(read([](BlockerStore& st) { return st.session_active; }));

  // The built-in group is checked before the lock is taken, so these two calls give their own
  // error and not the one about the lock.
  EXPECT_EQ(failure(update_block_group(ctx, kAlwaysBlockedId, {"x", std::nullopt, false, std::nullopt})),
            AppError::blocker("Cannot edit the always-blocked group"));
  EXPECT_EQ(failure(remove_block_group(ctx, kAlwaysBlockedId)),
            AppError::blocker("Cannot delete the always-blocked group"));
  ok(get_blocked_attempts(ctx));  // these never take the store lock
  ok(clear_blocked_attempts(ctx));

  // Recording a sync result has no way to report a failure, so with a broken lock it simply leaves
  // the state as it is.
  record_sync_result(store, std::string("ignored"), clock);
  EXPECT_EQ(read([](BlockerStore& st) { return st.last_sync_error; }), std::nullopt);
}

TEST_F(Commands, EnsureHelperHasASixtySecondCooldown) {
  helper.reachable = false;
  platform.install_failure = "Authorization was dismissed; the helper was not installed.";
  const Json failed =
      Json::parse(R"({"status":"Failed","message":"Authorization was dismissed; the helper was not installed."})");
  // Carries the cooldown from one call to the next, so the same object has to be passed each time.
  InstallState install;
  // An installation that fails is still a successful command, with the status "Failed" in its
  // answer; only the cooldown gives an error.
  EXPECT_EQ(ok(ensure_blocker_helper(ctx, install)), failed);
  // 59,999 ms is one short of the minute and is refused; at exactly 60,000 ms the next try goes
  // through. That try fails as well and starts a new cooldown, which the last check runs into.
  clock.advance(std::chrono::milliseconds(59'999));
  EXPECT_EQ(failure(ensure_blocker_helper(ctx, install)),
            AppError::blocker("helper installation is on cooldown, please wait a moment"));
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(ok(ensure_blocker_helper(ctx, install)), failed);
  EXPECT_EQ(failure(ensure_blocker_helper(ctx, install)).message,
            "helper installation is on cooldown, please wait a moment");
}

TEST_F(Commands, EnsureHelperAfterASuccessfulInstallation) {
  InstallState install;
  // Switched off first, so the checks on "enabled" can tell whether the installation turned the
  // blocker on.
  ok(set_blocker_enabled(ctx, false));
  helper.reachable = false;
  EXPECT_EQ(ok(ensure_blocker_helper(ctx, install)).dump(),
            "{\"status\":\"Failed\",\"message\":\"Helper installed but did not start \u2014 check "
            "/var/log/sorvane-helper/helper.log\"}");
  // The installation itself succeeded but the helper never answers: 19 pauses of 500 ms, 9.5
  // seconds in all, pass before the command gives up. The blocker then stays off.
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(19, std::chrono::milliseconds(500)));
  EXPECT_FALSE(file()["enabled"].get<bool>());

  // Gets past the cooldown that the first try started.
  clock.advance(std::chrono::minutes(1));
  helper.reachable = true;
  site("a.example", kAlwaysBlockedId);
  // Adding the site has switched the blocker on again, so it is turned off once more. The helper
  // has to be reachable for that, or the command would report a failure.
  ok(set_blocker_enabled(ctx, false));
  helper.reachable = false;
  // The helper begins to answer only once the platform has installed it. That makes the status
  // "JustInstalled", turns the blocker on and pushes the current domains.
  platform.on_installed = [this] { helper.reachable = true; };
  EXPECT_EQ(ok(ensure_blocker_helper(ctx, install)), Json::parse(R"({"status":"JustInstalled"})"));
  EXPECT_TRUE(file()["enabled"].get<bool>());
  EXPECT_EQ(helper.requests("set_rules").back()["domains"], Json::array({"a.example"}));
}

TEST_F(Commands, EnsureHelperLeavesAHelperThatAnswersAloneAndStartsNoCooldown) {
  InstallState install;
  int installs = 0;
  platform.on_installed = [&] {
    ++installs;
    helper.reachable = true;
  };
  EXPECT_EQ(ok(ensure_blocker_helper(ctx, install)), Json::parse(R"({"status":"AlreadyRunning"})"));
  EXPECT_EQ(installs, 0);
  // No time passes between the two calls, so the second can install only if the first, which found
  // the helper running, started no cooldown.
  helper.reachable = false;
  EXPECT_EQ(ok(ensure_blocker_helper(ctx, install)), Json::parse(R"({"status":"JustInstalled"})"));
  EXPECT_EQ(installs, 1);
}

TEST_F(Commands, UninstallReportsThePlatformsOutcome) {
  test_support::NoPlatform no_platform;
  // Shares the store, the helper and the clock with ctx; only the platform differs.
  BlockerContext plain{store, helper, no_platform, clock, ctx.spawn, ctx.sleep};
  // Asking twice gives the same answer both times: uninstalling has no cooldown.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(ok(uninstall_blocker_helper(plain)),
              Json({{"status", "Failed"}, {"message", test_support::NoPlatform::kUninstallFailure}}));
  EXPECT_EQ(ok(uninstall_blocker_helper(ctx)), Json::parse(R"({"status":"Uninstalled"})"));
}

TEST_F(Commands, DiagnoseTrackingCountsLimitedGroupsAndMatchesAsUsageDoes) {
  const std::string a = group(10, false, "Video");
  group(20, false, "News");
  group(std::nullopt, false, "Plain");
  site("video.example", a);
  test_support::NoPlatform no_platform;
  BlockerContext plain{store, helper, no_platform, clock, ctx.spawn, ctx.sleep};
  // The count of 2 covers Video and News, the groups with a limit; Plain and the built-in group
  // have none. Without a platform there is no domain to report.
  EXPECT_EQ(ok(diagnose_tracking(plain)).dump(),
            R"({"domain":null,"error":null,"matched_group_name":null,"allowance_group_count":2})");

  // A subdomain finds the group through its site video.example, as it would when usage is charged.
  platform.report = {{"m.video.example"}, "m.video.example", std::nullopt};
  EXPECT_EQ(ok(diagnose_tracking(ctx))["matched_group_name"], "Video");
  // The name ends in the same letters but not after a dot, so no group matches. The platform's
  // error is passed on next to the domain, not instead of it.
  platform.report = {{}, "notvideo.example", "window title unreadable"};
  EXPECT_EQ(
      ok(diagnose_tracking(ctx)).dump(),
      R"({"domain":"notvideo.example","error":"window title unreadable","matched_group_name":null,"allowance_group_count":2})");
}

TEST_F(Commands, CloseBrowserTabsForGroup) {
  const std::string g = group();
  site("a.example", g);
  site("b.example", g);
  // An unknown group is no error here: there is nothing to close, so the answer is 0.
  EXPECT_EQ(ok(close_browser_tabs_for_group(ctx, "unknown")), Json(0));
  EXPECT_EQ(ok(close_browser_tabs_for_group(ctx, g)), Json(2));
  EXPECT_EQ(platform.closed().back(), (std::vector<std::string>{"a.example", "b.example"}));
}

TEST(CloseBrowserTabs, KeepsOnlyPlainHostNames) {
  const std::string long_name(254, 'a');
  // Names are filtered, not repaired: one with a non-ASCII letter is dropped, while its xn-- form
  // passes. An underscore, an empty name or 254 characters also rule a name out. What remains
  // keeps its order and its capitals.
  EXPECT_EQ(closable_domains({"m\u00fcnchen.example", "a_b.example", "", long_name, "xn--mnchen-3ya.example",
                              "EXAMPLE.com", std::string(253, 'b')}),
            (std::vector<std::string>{"xn--mnchen-3ya.example", "EXAMPLE.com", std::string(253, 'b')}));
}

}  // namespace
}  // namespace sorvane
