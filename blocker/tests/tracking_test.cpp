/*
 * Drives TrackingTick one round at a time against a fake clock, helper and platform, with a store
 * loaded from a temporary directory. A test sets up the probe report, the clock or the store,
 * calls run_round, then reads the store under its lock or looks at what the fakes recorded. Time
 * passes only when a test moves the clock, which makes the charged seconds exact. The last test
 * needs no fixture: it checks single attempts of the helper start-up wait.
 */
#include "blocker/tracking.hpp"

#include <gtest/gtest.h>

#include "blocker/blocking.hpp"
#include "blocker/commands.hpp"
#include "test_support/fakes.hpp"
#include "test_support/temp_dir.hpp"

namespace sorvane {
namespace {

using test_support::FakeClock;
using test_support::FakeHelper;
using test_support::FakePlatform;
using test_support::TempDir;

// Declaration order matters: `store` is loaded from `dir` and `clock`, and `tick` keeps references
// to the members above it, so they must be built before it and destroyed after it. The tick reads
// the clock when constructed, so elapsed time counts from the set-up of each test.
class Tracking : public ::testing::Test {
 protected:
  TempDir dir;
  FakeClock clock;
  GuardedStore store{load_store(dir.path(), clock)};
  FakeHelper helper;
  FakePlatform platform;
  std::vector<std::size_t> events;  // per event, how many tab closings had happened before it
  TrackingTick tick{
      TrackingContext{store, helper, platform, clock, [this] { events.push_back(platform.closed().size()); }}};

  template <typename F>
  auto read(F f) {
    // Works after a failure under the lock too, which KeepsWorkingOnABrokenLock relies on. The
    // lambdas return copies, so nothing points into the store once the lock is released.
    return store.with_lock_even_if_broken([&](BlockerStore& s) { return f(s); });
  }
  void add_group(const std::string& id, std::optional<std::uint32_t> limit, const std::vector<std::string>& domains) {
    store.with_lock([&](BlockerStore& s) {
      // The id is passed twice, so an expectation that names the group holds whichever of the two
      // fields it comes from.
      s.groups.push_back({id, id, std::nullopt, false, limit});
      for (const auto& domain : domains) s.sites.push_back({new_id(), domain, clock.utc_now(), PermanentMode{}, id});
    });
  }
};

TEST_F(Tracking, FirstRoundWithNothingToReportAndNoHelper) {
  helper.reachable = false;
  // False before any round, so the true below must come from the round itself.
  EXPECT_FALSE(read([](BlockerStore& s) { return s.tracking_ok; }));
  tick.run_round();
  EXPECT_TRUE(read([](BlockerStore& s) { return s.tracking_ok; }));
  EXPECT_EQ(read([](BlockerStore& s) { return s.tracking_error; }), std::nullopt);
  EXPECT_EQ(read([](BlockerStore& s) { return s.last_active_domain; }), std::nullopt);
  // A failed sync is recorded apart from the probe's outcome: tracking_ok stays true.
  EXPECT_EQ(read([](BlockerStore& s) { return s.last_sync_error; }), "helper unreachable");
  EXPECT_EQ(read([](BlockerStore& s) { return s.last_sync_at; }), std::nullopt);
  EXPECT_EQ(events.size(), 1u);
  tick.run_round();
  EXPECT_EQ(events.size(), 2u);  // an event every round, changed or not
}

TEST_F(Tracking, ProbeOutcomeIsRecorded) {
  // The report carries both a domain and an error; the error does not keep the domain from being
  // stored.
  platform.report = {{"a.example"}, "a.example", "cannot read the address bar"};
  tick.run_round();
  EXPECT_FALSE(read([](BlockerStore& s) { return s.tracking_ok; }));
  EXPECT_EQ(read([](BlockerStore& s) { return s.tracking_error; }), "cannot read the address bar");
  // An empty report names no active domain, and a round overwrites last_active_domain only when
  // the probe has one.
  platform.report = {};
  tick.run_round();
  EXPECT_TRUE(read([](BlockerStore& s) { return s.tracking_ok; }));
  EXPECT_EQ(read([](BlockerStore& s) { return s.last_active_domain; }), "a.example");  // kept
  EXPECT_EQ(read([](BlockerStore& s) { return s.last_sync_at; }), clock.utc_now());
  EXPECT_EQ(read([](BlockerStore& s) { return s.last_sync_error; }), std::nullopt);
}

TEST_F(Tracking, ChargesElapsedMonotonicTimeAtMostSixtySecondsAndSaves) {
  add_group("video", 10, {"video.example"});
  // A subdomain of the group's site is charged to the group.
  platform.report = {{"www.video.example"}, "www.video.example", std::nullopt};
  // Each pair is the gap before a round and the total after it. 4.999 s counts as 4 whole seconds
  // (5 + 4 = 9) and the rest is not carried over; 300 s and 61 s are both cut to 60 (9 + 60 = 69,
  // then 129).
  const std::vector<std::pair<std::chrono::milliseconds, std::uint64_t>> rounds = {
      {std::chrono::milliseconds(0), 0},
      {std::chrono::milliseconds(5'000), 5},
      {std::chrono::milliseconds(4'999), 9},
      {std::chrono::milliseconds(300'000), 69},
      {std::chrono::milliseconds(61'000), 129}};
  for (const auto& [gap, total] : rounds) {
    clock.advance(gap);
    tick.run_round();
    EXPECT_EQ(read([](BlockerStore& s) { return used_seconds(s, "video"); }), total);
  }
  // The round saved the charge itself: the file already holds the total.
  EXPECT_EQ(Json::parse(dir.read())["daily_used_seconds"]["video"], 129);
}

TEST_F(Tracking, RunningOutShowsTheBlockPageForTheGroupsSitesUntilMidnight) {
  add_group("short", 1, {"a.example", "b.example"});
  add_group("other", 1, {"c.example"});
  // One minute is 60 seconds, so 50 used leaves 10: the next charge lands exactly on the limit,
  // which is enough to block.
  store.with_lock([&](BlockerStore& s) { s.daily_used_seconds["short"] = 50; });
  platform.report = {{"b.example"}, "b.example", std::nullopt};
  tick.run_round();  // elapsed 0: nothing charged
  EXPECT_EQ(platform.shown().back(), std::vector<ActiveBlock>{});
  clock.advance(std::chrono::seconds(10));
  tick.run_round();
  EXPECT_EQ(read([](BlockerStore& s) { return used_seconds(s, "short"); }), 60u);
  // Only b.example was open, yet both sites of the group are blocked, since they share one
  // allowance. c.example is absent because its own group has used nothing.
  const std::vector<ActiveBlock> ran_out = {{"a.example", "short", BlockReason::Allowance, "00:00"},
                                            {"b.example", "short", BlockReason::Allowance, "00:00"}};
  EXPECT_EQ(platform.shown().back(), ran_out);
  EXPECT_EQ(helper.requests("set_rules").back()["domains"], Json::array({"a.example", "b.example"}));
  EXPECT_TRUE(platform.closed().empty()) << "the browsers switch the tabs to their block page instead";
  clock.advance(std::chrono::seconds(10));
  tick.run_round();
  EXPECT_EQ(platform.shown().size(), 3u);  // every round: the browsers' side sends only changes
  EXPECT_EQ(platform.shown().back(), ran_out);
}

TEST_F(Tracking, VisitsTheBrowsersRefusedAreCountedByTheHelperOnce) {
  add_group("short", 1, {"a.example"});
  // The same domain twice stands for two visits; each is forwarded, without merging.
  platform.refuse_visits({"a.example", "a.example"});
  tick.run_round();
  const auto recorded = helper.requests("record_attempt");
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0]["domain"], "a.example");
  EXPECT_EQ(recorded[1], recorded[0]);
  // Taking the visits empties the list, so a second round has nothing to send.
  tick.run_round();
  EXPECT_EQ(helper.requests("record_attempt").size(), 2u);
}

TEST_F(Tracking, ARoundAfterMidnightRollsTheUsageDay) {
  add_group("g", 10, {"g.example"});
  store.with_lock([&](BlockerStore& s) { s.daily_used_seconds["g"] = 100; });
  // The usage day rolls before the round charges anything, so the 100 seconds of the day before no
  // longer count.
  clock.set_local(1, 0, 0, test_support::date(2025, 3, 4));
  tick.run_round();
  EXPECT_EQ(read([](BlockerStore& s) { return used_seconds(s, "g"); }), 0u);
  EXPECT_EQ(read([](BlockerStore& s) { return s.daily_used_date; }), test_support::date(2025, 3, 4));
}

TEST_F(Tracking, KeepsWorkingOnABrokenLock) {
  // The exception leaves the lock broken, and the round below must still update the store and send
  // its event.
  EXPECT_THROW(store.with_lock([](BlockerStore&) -> int { throw std::runtime_error("failure under the lock"); }),
               std::runtime_error);
  helper.reachable = false;
  tick.run_round();
  EXPECT_TRUE(read([](BlockerStore& s) { return s.tracking_ok; }));
  EXPECT_EQ(read([](BlockerStore& s) { return s.last_sync_error; }), "helper unreachable");
  EXPECT_EQ(events.size(), 1u);
}

TEST(HelperStartupWait, EndsOnceTheHelperAnswersAndSendsItNothingButPings) {
  FakeHelper helper;
  helper.reachable = false;
  EXPECT_FALSE(HelperStartupWait::attempt(helper));
  helper.reachable = true;
  EXPECT_TRUE(HelperStartupWait::attempt(helper));
  EXPECT_EQ(helper.requests("ping").size(), 2u);
  // The total equals the number of pings, so no other kind of request was sent.
  EXPECT_EQ(helper.request_count(), 2u);
  test_support::NoHelperTransport no_transport;
  // A client with no way to reach a helper gives a plain false, like one that does not answer.
  HelperClient none{no_transport};
  EXPECT_FALSE(HelperStartupWait::attempt(none));
}

}  // namespace
}  // namespace sorvane
