/*
 * Checks the rules that decide which domains are blocked at a given moment, from cleaning up a
 * typed name to charging browsing time against a group's daily limit. The fixture puts groups and
 * sites straight into a store in memory and moves a fake clock; active_blocks and active_domains
 * then work out the answer afresh from both. Usage flows the other way: record_usage adds seconds
 * to the store, which later answers read, and roll_daily_usage clears them when the date moves on.
 * Session, schedule, allowance and extra time are tested alone first and then together, since the
 * order in which they win matters.
 */
#include "blocker/blocking.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "test_support/fakes.hpp"

namespace sorvane {
namespace {

using test_support::date;
using test_support::FakeClock;

TEST(NormalizeDomain, AcceptsAndCleansUp) {
  const std::string label100(100, 'a');
  // 63 + 63 + 63 + 61 letters and three dots make 253 characters, the longest name accepted; the
  // rejecting test below adds one letter to reach 254.
  const std::string name253 =
      std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd');
  ASSERT_EQ(name253.size(), 253u);
  // Surrounding white space goes, the no-break and ideographic spaces included, and so do trailing
  // dots. Capitals are lowered before the conversion to xn-- form, so both spellings of the umlaut
  // name meet in one result. A label of 100 characters passes: only the length of the whole name
  // is limited here.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Example.COM.  ", "example.com"},
      {"example.com...", "example.com"},
      {"\t\u00a0example.com\u3000\n", "example.com"},
      {"b\u00fccher.example", "xn--bcher-kva.example"},
      {"B\u00dcCHER.example", "xn--bcher-kva.example"},
      {"localhost", "localhost"},
      {"1.2.3.a", "1.2.3.a"},
      {"3abc.example", "3abc.example"},
      {label100 + ".example", label100 + ".example"},
      {name253, name253},
      {"mail.example-site.test", "mail.example-site.test"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_domain(input), expected) << input;
}

TEST(NormalizeDomain, Rejects) {
  const std::string name254 =
      std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(62, 'd');
  ASSERT_EQ(name254.size(), 254u);
  const std::vector<std::string> cases = {
      "",
      "   ",
      "...",
      "www.example.com",
      "WWW.example.com",
      ".example.com",
      "-example.com",
      "example-.com",
      "a..example.com",
      "exa_mple.com",
      "https://example.com",
      "example.com/path",
      "example.com:8080",
      "user@example.com",
      "*.example.com",
      "127.0.0.1",
      "12345",
      name254,
      "exa mple.com",
      "\xff\xfe.example",
  };
  for (const auto& input : cases) EXPECT_EQ(normalize_domain(input), std::nullopt) << input;
}

Schedule window(std::array<bool, 7> days, TimeOfDay start, TimeOfDay end) { return {days, start, end}; }

// Index 0 is Monday, the same numbering that LocalNow uses for its weekday.
constexpr std::array<bool, 7> kMondayOnly{true, false, false, false, false, false, false};
constexpr std::array<bool, 7> kEveryDay{true, true, true, true, true, true, true};

// The start minute belongs to the window and the end minute does not: 9:00 to 17:00 is open at
// 9:00 and 16:59 but closed at 17:00.
TEST(ScheduleOpen, OrdinaryOvernightAndWholeDayWindows) {
  struct Case {
    Schedule schedule;
    unsigned weekday, hour, minute;
    bool open;
  };
  const Schedule day = window(kMondayOnly, {9, 0}, {17, 0});
  const Schedule night = window(kEveryDay, {22, 0}, {6, 0});
  // The day flag is compared with the current weekday, not with the evening on which the window
  // began. Monday 22:00 to 6:00 therefore covers Monday 0:00 to 6:00 and Monday from 22:00 to
  // midnight; Tuesday at 5:00 is closed.
  const Schedule monday_night = window(kMondayOnly, {22, 0}, {6, 0});
  // Equal start and end times mean the whole of each chosen day, not an empty window.
  const Schedule whole = window(kMondayOnly, {0, 0}, {0, 0});
  const std::vector<Case> cases = {
      {day, 0, 8, 59, false},          {day, 0, 9, 0, true},          {day, 0, 16, 59, true},
      {day, 0, 17, 0, false},          {day, 1, 10, 0, false},        {night, 3, 21, 59, false},
      {night, 3, 22, 0, true},         {night, 3, 5, 59, true},       {night, 3, 6, 0, false},
      {monday_night, 0, 23, 59, true}, {monday_night, 0, 0, 0, true}, {monday_night, 1, 5, 0, false},
      {whole, 0, 0, 0, true},          {whole, 0, 23, 59, true},      {whole, 6, 12, 0, false},
  };
  for (const auto& c : cases) {
    // The date is the same in each case, so the weekday field alone has to select the day.
    LocalNow now{c.weekday, c.hour, c.minute, date(2025, 3, 3)};
    EXPECT_EQ(schedule_open(c.schedule, now), c.open)
        << "weekday " << c.weekday << " " << c.hour << ":" << c.minute << " start " << int(c.schedule.start_time.hour);
  }
}

/// A store in memory (no file) with one site per group.
class BlockedNow : public ::testing::Test {
 protected:
  FakeClock clock;
  BlockerStore store;

  // The site is given PermanentMode whatever the group's rule is. The tests for schedules and
  // sessions depend on this: the group decides, and the mode of a site inside it is not consulted.
  std::string add_group(BlockGroup group, const std::string& domain) {
    store.groups.push_back(group);
    store.sites.push_back({"site-" + group.id, domain, clock.utc_now(), PermanentMode{}, group.id});
    return group.id;
  }
  // Asks again on each call, so a test can change the store or the clock between two calls and see
  // the effect at once. Only an exact domain counts.
  bool blocked(const std::string& domain) {
    const auto domains = active_domains(store, clock);
    return std::find(domains.begin(), domains.end(), domain) != domains.end();
  }
};

// The table that the page's "Blocking now" badge is tested against too: the
// badge says what this rule enforces.
TEST_F(BlockedNow, TheSharedTableOfCases) {
  std::ifstream in(std::string(SORVANE_FIXTURES_DIR) + "/blocking-now-cases.json");
  ASSERT_TRUE(in) << "fixtures/blocking-now-cases.json";
  const Json table = Json::parse(in);
  // Without a lower bound on the number of cases, an emptied table would let the loop pass without
  // checking anything.
  ASSERT_GE(table.at("cases").size(), 20u);
  for (const Json& c : table.at("cases")) {
    const std::string name = c.at("name");
    // A fresh store for each case keeps usage, extra time and the session flag of one row from
    // leaking into the next.
    store = BlockerStore{};
    const Json& group = c.at("group");
    std::optional<Schedule> schedule;
    if (!group.at("schedule").is_null()) schedule = schedule_from_json(group.at("schedule"));
    std::optional<std::uint32_t> limit;
    // Null and 0 have to stay apart: null leaves the group without a limit, while 0 is a limit
    // that is used up from the start.
    if (!group.at("daily_limit_minutes").is_null()) limit = group.at("daily_limit_minutes").get<std::uint32_t>();
    add_group({"g", "G", schedule, group.at("session_blocking").get<bool>(), limit}, "g.example");
    const Json& now = c.at("now");
    clock.set_local(now.at("weekday"), now.at("hour"), now.at("minute"), date(2025, 3, 3));
    store.session_active = c.at("session_active");
    store.daily_used_seconds["g"] = c.at("used_seconds");
    const std::string extra = c.at("extra_time");
    // An unknown word would set no extra time at all, and the row would quietly test something
    // else.
    ASSERT_TRUE(extra == "none" || extra == "running" || extra == "ended") << name;
    // The clock is read after set_local, so both instants are relative to the moment at which the
    // case is judged.
    if (extra == "running") store.group_extra_time["g"] = clock.utc_now() + std::chrono::minutes(10);
    if (extra == "ended") store.group_extra_time["g"] = clock.utc_now() - std::chrono::minutes(1);
    EXPECT_EQ(blocked("g.example"), c.at("blocked").get<bool>()) << name;
  }
}

TEST_F(BlockedNow, AllowanceAndExtraTime) {
  add_group({"limited", "Limited", std::nullopt, false, 30}, "limited.example");
  // A limit of 30 minutes is 1800 seconds: 1799 used still leaves the site open, and 1800 blocks
  // it.
  store.daily_used_seconds["limited"] = 1799;
  EXPECT_FALSE(blocked("limited.example"));
  store.daily_used_seconds["limited"] = 1800;
  EXPECT_TRUE(blocked("limited.example"));
  store.group_extra_time["limited"] = clock.utc_now() + std::chrono::minutes(5);
  EXPECT_FALSE(blocked("limited.example"));
  clock.advance(std::chrono::minutes(5));  // the extra time ends at this very instant
  EXPECT_TRUE(blocked("limited.example"));
}

TEST_F(BlockedNow, ZeroLimitBlocksAllDayWithoutExtraTime) {
  add_group({"zero", "Zero", std::nullopt, false, 0}, "zero.example");
  EXPECT_TRUE(blocked("zero.example"));
  // Nothing can be charged against a limit of 0, because usage is capped at the limit: it stays at
  // 0, and no change is reported that would call for a save.
  EXPECT_FALSE(record_usage(store, {"zero.example"}, 30).changed);
  EXPECT_EQ(used_seconds(store, "zero"), 0u);
  store.group_extra_time["zero"] = clock.utc_now() + std::chrono::seconds(1);
  EXPECT_FALSE(blocked("zero.example"));
}

// Window and limit are joined by "or". On Monday at 10:00 the window blocks with nothing used; at
// 18:00 it is closed, and the site stays open until 600 seconds, the full 10 minutes, are used.
TEST_F(BlockedNow, LimitWithScheduleBlocksInsideTheWindowOrOnceUsedUp) {
  add_group({"work", "Work", window(kMondayOnly, {9, 0}, {17, 0}), false, 10}, "work.example");
  clock.set_local(0, 10, 0, date(2025, 3, 3));
  EXPECT_TRUE(blocked("work.example"));
  clock.set_local(0, 18, 0, date(2025, 3, 3));
  EXPECT_FALSE(blocked("work.example"));
  store.daily_used_seconds["work"] = 600;
  EXPECT_TRUE(blocked("work.example"));
}

TEST_F(BlockedNow, SessionGroupsFollowTheSession) {
  add_group({"focus", "Focus", std::nullopt, true, std::nullopt}, "focus.example");
  add_group({"focus-limited", "Focus limited", std::nullopt, true, 5}, "limited.example");
  EXPECT_FALSE(blocked("focus.example"));
  EXPECT_FALSE(blocked("limited.example"));
  store.session_active = true;
  EXPECT_TRUE(blocked("focus.example"));
  EXPECT_TRUE(blocked("limited.example"));
  store.session_active = false;
  // 300 seconds are the whole 5 minutes, so the limit blocks this group even with no session
  // running.
  store.daily_used_seconds["focus-limited"] = 300;
  EXPECT_TRUE(blocked("limited.example"));
}

TEST_F(BlockedNow, MasterSwitchOffLeavesOnlySessionGroupsDuringASession) {
  add_group(always_blocked_group(), "always.example");
  add_group({"focus", "Focus", std::nullopt, true, std::nullopt}, "focus.example");
  add_group({"zero", "Zero", std::nullopt, false, 0}, "zero.example");
  // Extra time does not free a session group here: focus.example is still expected once the
  // session starts.
  store.group_extra_time["focus"] = clock.utc_now() + std::chrono::hours(1);
  store.enabled = false;
  EXPECT_TRUE(active_domains(store, clock).empty());
  store.session_active = true;
  EXPECT_EQ(active_domains(store, clock), std::vector<std::string>{"focus.example"});
}

// A site whose group id matches no group is left out even though its own mode is permanent. A site
// without a group id goes by its own mode.
TEST_F(BlockedNow, SitesOfMissingGroupsAreNeverListedAndUngroupedSitesFollowTheirMode) {
  add_group(always_blocked_group(), "always.example");
  store.sites.push_back({"orphan", "orphan.example", clock.utc_now(), PermanentMode{}, std::string("deleted")});
  store.sites.push_back({"s1", "session.example", clock.utc_now(), SessionMode{}, std::nullopt});
  store.sites.push_back({"s2", "perm.example", clock.utc_now(), PermanentMode{}, std::nullopt});
  store.sites.push_back(
      {"s3", "sched.example", clock.utc_now(), ScheduledMode{window(kMondayOnly, {11, 0}, {13, 0})}, std::nullopt});
  // The fake clock starts inside Monday 11:00 to 13:00, so the scheduled site is listed without
  // setting the time. The result keeps the order in which the sites were stored, which is why the
  // session site later appears in second place.
  EXPECT_EQ(active_domains(store, clock),
            (std::vector<std::string>{"always.example", "perm.example", "sched.example"}));
  store.session_active = true;
  EXPECT_EQ(active_domains(store, clock),
            (std::vector<std::string>{"always.example", "session.example", "perm.example", "sched.example"}));
}

// What the block page says: the group, why, and the local time the block ends.
TEST_F(BlockedNow, EachBlockNamesItsGroupWhyAndUntilWhen) {
  add_group(always_blocked_group(), "always.example");
  add_group({"work", "Work", window(kMondayOnly, {9, 0}, {17, 30}), false, std::nullopt}, "work.example");
  add_group({"day", "All day", window(kMondayOnly, {0, 0}, {0, 0}), false, std::nullopt}, "day.example");
  add_group({"fun", "Fun", window(kMondayOnly, {9, 0}, {17, 30}), true, 30}, "fun.example");
  add_group({"focus", "Focus", std::nullopt, true, std::nullopt}, "focus.example");
  add_group({"later", "Later", window(kMondayOnly, {20, 0}, {21, 0}), true, std::nullopt}, "later.example");
  store.sites.push_back(
      {"s", "night.example", clock.utc_now(), ScheduledMode{window(kMondayOnly, {22, 0}, {6, 0})}, std::nullopt});
  store.sites.push_back({"p", "perm.example", clock.utc_now(), PermanentMode{}, std::nullopt});
  store.session_active = true;
  store.daily_used_seconds["fun"] = 30 * 60;  // used up, and its window is open too: midnight is later
  // Where several rules hold, the one named is the one that keeps the site blocked longest: for
  // the group "Fun", the used-up allowance lasts until midnight and beats the window's 17:30.
  // Permanent and session blocks carry no end time, as none is known. The site night.example is
  // missing because its window is closed at this hour.
  const std::vector<ActiveBlock> expected = {
      {"always.example", kAlwaysBlockedName, BlockReason::Permanent, std::nullopt},
      {"work.example", "Work", BlockReason::Schedule, "17:30"},
      {"day.example", "All day", BlockReason::Schedule, "00:00"},
      {"fun.example", "Fun", BlockReason::Allowance, "00:00"},
      {"focus.example", "Focus", BlockReason::Session, std::nullopt},
      {"later.example", "Later", BlockReason::Session, std::nullopt},  // window closed: the session blocks it
      {"perm.example", std::nullopt, BlockReason::Permanent, std::nullopt},
  };
  EXPECT_EQ(active_blocks(store, clock), expected);
  EXPECT_EQ(active_domains(store, clock), domains_of(expected));

  clock.set_local(0, 23, 0, date(2025, 3, 3));  // the across-midnight window of an ungrouped site
  const auto late = active_blocks(store, clock);
  // The search compares whole entries, so name, reason and end time have to match along with the
  // domain.
  EXPECT_NE(
      std::find(late.begin(), late.end(), ActiveBlock{"night.example", std::nullopt, BlockReason::Schedule, "06:00"}),
      late.end());

  store.enabled = false;  // only the session's groups, and the session says why
  EXPECT_EQ(active_blocks(store, clock),
            (std::vector<ActiveBlock>{{"fun.example", "Fun", BlockReason::Session, std::nullopt},
                                      {"focus.example", "Focus", BlockReason::Session, std::nullopt},
                                      {"later.example", "Later", BlockReason::Session, std::nullopt}}));
}

TEST_F(BlockedNow, RecordUsageCapsAtTheLimitAndReportsRunningOutOnce) {
  add_group({"one", "One", std::nullopt, false, 1}, "example.test");
  store.daily_used_seconds["one"] = 45;
  // 45 + 20 would be 65 seconds, but the limit of one minute stops the count at 60. The visit to
  // mail.example.test is charged through the site example.test, its parent domain.
  EXPECT_EQ(record_usage(store, {"mail.example.test"}, 20).ran_out, std::vector<std::string>{"one"});
  EXPECT_EQ(used_seconds(store, "one"), 60u);
  // Already at the limit, so nothing is added and the group is not named a second time; whoever
  // reacts to ran_out acts once.
  const UsageCharge again = record_usage(store, {"example.test"}, 20);
  EXPECT_TRUE(again.ran_out.empty());
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(used_seconds(store, "one"), 60u);
}

TEST_F(BlockedNow, RecordUsageMatchesDomainsAndChargesEachGroupOnce) {
  add_group({"a", "A", std::nullopt, false, 10}, "example.test");
  add_group({"b", "B", std::nullopt, false, 10}, "mail.example.test");
  store.sites.push_back({"a2", "other.test", clock.utc_now(), PermanentMode{}, std::string("a")});
  add_group({"unlimited", "Unlimited", std::nullopt, false, std::nullopt}, "free.test");
  struct Case {
    std::vector<std::string> browsing;
    std::uint64_t elapsed;
    std::uint64_t a, b;
    bool changed;
  };
  // The rows run in order on one store, so the expected totals accumulate: group a goes from 0 to
  // 5 to 10. The name notexample.test merely ends in the same letters and does not match, because
  // a match has to begin at a dot. In the third row b stays at 5: example.test is the parent of
  // its site, not a subdomain.
  const std::vector<Case> cases = {
      {{"notexample.test"}, 5, 0, 0, false},
      {{"mail.example.test"}, 5, 5, 5, true},                            // matches sites of both groups
      {{"example.test", "other.test", "x.other.test"}, 5, 10, 5, true},  // one charge for group a
      {{"free.test"}, 5, 10, 5, false},
      {{}, 5, 10, 5, false},
      {{"example.test"}, 0, 10, 5, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_usage(store, c.browsing, c.elapsed).changed, c.changed) << c.browsing.size();
    EXPECT_EQ(used_seconds(store, "a"), c.a) << c.browsing.size();
    EXPECT_EQ(used_seconds(store, "b"), c.b) << c.browsing.size();
  }
  // A group without a limit does not even get an entry in the usage map.
  EXPECT_FALSE(store.daily_used_seconds.contains("unlimited"));
}

TEST_F(BlockedNow, RollOverClearsUsageOnlyOnALaterDay) {
  store.daily_used_date = date(2025, 3, 3);
  store.daily_used_seconds["g"] = 100;
  struct Case {
    LocalDate today;
    std::uint64_t used;
    LocalDate usage_day;
  };
  // Order matters, since the rows share the store. Setting the clock back a day must neither clear
  // the 100 seconds nor move the usage date; otherwise a changed clock would hand out a new
  // allowance.
  const std::vector<Case> cases = {
      {date(2025, 3, 3), 100, date(2025, 3, 3)},  // same day
      {date(2025, 3, 2), 100, date(2025, 3, 3)},  // clock set back
      {date(2025, 3, 4), 0, date(2025, 3, 4)},    // next day
  };
  for (const auto& c : cases) {
    clock.set_local(0, 0, 0, c.today);
    roll_daily_usage(store, clock);
    EXPECT_EQ(used_seconds(store, "g"), c.used);
    EXPECT_EQ(store.daily_used_date, c.usage_day);
  }
}

}  // namespace
}  // namespace sorvane
