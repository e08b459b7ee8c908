/*
 * Puts a state file, or something else in its place, into a temporary directory, runs load_store
 * on it and checks two results: the store in memory and what is left on disk. A load that creates
 * defaults, migrates or adds the built-in group writes the file back, while one that just drops
 * stale entries leaves its bytes alone. Input that can't be used is renamed before defaults are
 * written, and if the rename fails the store gets no path, so later saves do nothing. The fixed
 * fake clock makes dates and set-aside names predictable.
 */
#include "blocker/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "blocker/timestamps.hpp"
#include "test_support/fakes.hpp"
#include "test_support/temp_dir.hpp"

namespace sorvane {
namespace {

using test_support::date;
using test_support::FakeClock;
using test_support::TempDir;

// GoogleTest builds a new fixture for each test, so files don't carry over between tests; cases
// looped over inside one test do share the directory.
class StoreLoad : public ::testing::Test {
 protected:
  TempDir dir;
  FakeClock clock;  // local today 2025-03-03, UTC 2025-03-03T11:00:00Z

  BlockerStore load() { return load_store(dir.path(), clock); }
  // Gives the name an unusable file is moved to. At the fake clock's time this is
  // blocker.json.corrupt-2025-03-03T11-00-00Z, with the colons of the time turned into hyphens.
  std::string corrupt_name() const {
    std::string stamp = format_instant(clock.utc_now(), UtcSuffix::Z);
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    return "blocker.json.corrupt-" + stamp;
  }
  /// What the file holds, read back as the load would read it.
  Json on_disk() const { return Json::parse(dir.read()); }
};

// Compared as text, so key order, two-space indentation and the missing final newline all count.
// The date is the fake clock's local day.
const char* const kFirstStartFile = R"({
  "schema_version": 1,
  "enabled": true,
  "groups": [
    {
      "id": "always-blocked",
      "name": "Always Blocked",
      "schedule": null,
      "session_blocking": false,
      "daily_limit_minutes": null
    }
  ],
  "sites": [],
  "daily_used_seconds": {},
  "daily_used_date": "2025-03-03",
  "group_bypass": {}
})";

TEST_F(StoreLoad, FirstStartWritesTheBuiltInGroupByteForByte) {
  const BlockerStore store = load();
  EXPECT_EQ(dir.read(), kFirstStartFile);
  EXPECT_EQ(store.file_path, dir.file());
  EXPECT_TRUE(dir.other_files().empty());  // no temporary file left behind
  EXPECT_FALSE(store.session_active);
  EXPECT_FALSE(store.tracking_ok);
}

// Sites with the old per-site modes are sorted into groups: s1 gives the session group, s2 and s3
// share one schedule group, and s4 and s5 go to the built-in group, which comes last.
TEST_F(StoreLoad, OlderFileIsMigratedIntoGroupsAndRewritten) {
  dir.write(R"({"enabled": false, "sites": [
    {"id": "s1", "domain": "focus.example", "added_at": "2024-01-01T00:00:00Z", "block_mode": {"mode": "session"}},
    {"id": "s2", "domain": "work1.example", "added_at": "2024-01-01T00:00:00+01:00",
     "block_mode": {"schedule": {"days": [true,true,true,true,true,false,false], "start_time": [9,30], "end_time": [17,0]}, "mode": "scheduled"}},
    {"id": "s3", "domain": "work2.example", "added_at": "2024-01-01T00:00:00.5Z",
     "block_mode": {"mode": "scheduled", "schedule": {"days": [true,true,true,true,true,false,false], "start_time": [9,30], "end_time": [17,0]}}},
    {"id": "s4", "domain": "always.example", "added_at": "2024-01-01T00:00:00Z", "block_mode": {"mode": "permanent"}},
    {"id": "s5", "domain": "nomode.example", "added_at": "2024-01-01T00:00:00Z"}
  ]})");
  const BlockerStore store = load();
  ASSERT_EQ(store.groups.size(), 3u);
  EXPECT_EQ(store.groups[0].name, "During Focus");
  EXPECT_TRUE(store.groups[0].session_blocking);
  // s2 and s3 list the keys of block_mode in a different order but hold equal schedules, so they
  // yield one group, not two. The label shows 9:00 although the schedule starts at 9:30, because
  // it leaves out the minutes.
  EXPECT_EQ(store.groups[1].name, "Mon, Tue, Wed, Thu, Fri 9:00\u201317:00");
  EXPECT_FALSE(store.groups[1].session_blocking);
  EXPECT_EQ(store.groups[2], always_blocked_group());
  EXPECT_EQ(store.groups[0].id.size(), 36u);
  // Index 14 of a UUID is the version digit: 8 digits, a hyphen, 4 digits and a hyphen come before
  // it.
  EXPECT_EQ(store.groups[0].id[14], '4');
  const std::vector<std::string> expected_groups = {store.groups[0].id, store.groups[1].id, store.groups[1].id,
                                                    "always-blocked", "always-blocked"};
  for (std::size_t i = 0; i < store.sites.size(); ++i) {
    EXPECT_EQ(store.sites[i].group_id, expected_groups[i]) << i;
    // Once the group carries the rule, the site's own mode is reset to permanent, whatever it was
    // before.
    EXPECT_EQ(store.sites[i].block_mode, BlockMode{PermanentMode{}}) << i;
  }
  EXPECT_FALSE(store.enabled);
  // Midnight at +01:00 is 23:00 UTC on the day before, so the migrated value falls in 2023.
  EXPECT_EQ(format_instant(store.sites[1].added_at, UtcSuffix::Z), "2023-12-31T23:00:00Z");
  EXPECT_EQ(on_disk(), to_json(persisted_state(store)));
}

// Seven set days become "Daily", otherwise the set days are joined by commas; with none set the
// label starts with the space. Only hours are shown: 0:45 to 23:59 reads 0:00 to 23:00.
TEST_F(StoreLoad, LabelRule) {
  const std::vector<std::pair<Schedule, std::string>> cases = {
      {{{true, true, true, true, true, true, true}, {22, 0}, {6, 0}}, "Daily 22:00\u20136:00"},
      {{{false, false, false, false, false, true, true}, {0, 45}, {23, 59}}, "Sat, Sun 0:00\u201323:00"},
      {{{false, false, false, false, false, false, false}, {9, 0}, {10, 0}}, " 9:00\u201310:00"},
  };
  for (const auto& [schedule, label] : cases) EXPECT_EQ(schedule_label(schedule), label);
}

// The site already has a group_id, so no mode needs migrating; the missing built-in group alone is
// enough to cause a save. A missing "enabled" counts as true.
TEST_F(StoreLoad, FileWithoutGroupsGetsTheBuiltInGroupAndIsSaved) {
  dir.write(
      R"({"sites": [{"id": "s", "domain": "a.example", "added_at": "2024-05-05T10:00:00Z", "group_id": "always-blocked"}]})");
  const BlockerStore store = load();
  ASSERT_EQ(store.groups.size(), 1u);
  EXPECT_EQ(store.groups[0], always_blocked_group());
  EXPECT_TRUE(store.enabled);
  EXPECT_EQ(on_disk()["groups"][0]["id"], "always-blocked");
  EXPECT_EQ(on_disk()["schema_version"], 1);
}

// The built-in group is recognised by its id, so a user's name and schedule for it survive. The
// one-line text would come back indented if the load had saved it.
TEST_F(StoreLoad, AnExistingBuiltInGroupIsKeptAsItIs) {
  const std::string text =
      R"({"groups": [{"id": "always-blocked", "name": "Mine", "schedule": {"days": [true,false,false,false,false,false,false], "start_time": [1,0], "end_time": [2,0]}, "session_blocking": true}], "sites": []})";
  dir.write(text);
  const BlockerStore store = load();
  ASSERT_EQ(store.groups.size(), 1u);
  EXPECT_EQ(store.groups[0].name, "Mine");
  EXPECT_TRUE(store.groups[0].schedule.has_value());
  EXPECT_EQ(dir.read(), text);  // nothing migrated: not saved
}

// One unusable part condemns the whole file: nothing is salvaged, and the original bytes stay
// under the set-aside name. In the last case the part before the NUL is a valid file by itself, so
// a reader that stopped there would accept it and lose the tail.
TEST_F(StoreLoad, UnusableFilesAreSetAsideAndTheDefaultsSaved) {
  const std::vector<std::string> cases = {
      R"({"schema_version": 1, "enabled": true, "groups": [)",  // torn write
      "not json at all",
      R"({"enabled": true, "groups": []})",                  // no "sites"
      R"({"sites": [{"id": "s", "domain": "a.example"}]})",  // site without added_at
      R"({"sites": [], "enabled": "yes"})",                  // wrong type
      R"({"sites": [], "groups": [{"id": "g", "name": "G", "session_blocking": false, "daily_limit_minutes": -5}]})",
      "{\"sites\": [], \"x\": \"\xff\"}",                     // not UTF-8
      std::string(R"({"sites": []})") + '\0' + " lost tail",  // a NUL, then more
  };
  for (const auto& text : cases) {
    // The clock stands still, so every case uses the same set-aside name; without emptying the
    // directory, the previous case's file would still hold it.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    dir.write(text);
    const BlockerStore store = load();
    EXPECT_EQ(dir.read(), kFirstStartFile) << text;
    EXPECT_EQ(dir.other_files(), std::vector<std::string>{corrupt_name()}) << text;
    EXPECT_EQ(dir.read(dir.path() / corrupt_name()), text);
    EXPECT_EQ(store.groups.size(), 1u);
  }
}

// A directory takes the place of the state file. Renaming works on it as on a file, so its
// contents move along with it.
TEST_F(StoreLoad, AFileThatCannotBeReadIsSetAsideNotOverwritten) {
  std::filesystem::create_directory(dir.file());  // reading it fails with an I/O error
  std::ofstream(dir.file() / "inside") << "kept";
  load();
  EXPECT_EQ(dir.read(), kFirstStartFile);
  EXPECT_EQ(dir.read(dir.path() / corrupt_name() / "inside"), "kept");
}

TEST_F(StoreLoad, AFifoOrOtherSpecialFileIsSetAsideWithoutWaiting) {
  ASSERT_EQ(::mkfifo(dir.file().c_str(), 0600), 0);
  ::alarm(10);  // a blocking open would wait for a writer for ever: fail the test instead
  // The pending alarm's default action ends the whole test process, so it is cancelled as soon as
  // the load returns.
  load();
  ::alarm(0);
  EXPECT_EQ(dir.read(), kFirstStartFile);
  struct stat aside {};
  // lstat inspects the entry without opening it; reading the FIFO here could block just as the
  // load must not.
  ASSERT_EQ(::lstat((dir.path() / corrupt_name()).c_str(), &aside), 0);
  EXPECT_TRUE(S_ISFIFO(aside.st_mode));
}

TEST_F(StoreLoad, WhenSettingAsideFailsTheFileIsNeverWritten) {
  const std::string torn = R"({"sites": [)";
  dir.write(torn);
  // The set-aside name is known in advance, so a non-empty directory can occupy it and make the
  // rename fail.
  std::filesystem::create_directories(dir.path() / corrupt_name() / "occupied");  // rename cannot replace it
  BlockerStore store = load();
  // An empty path is what protects the torn file: the save below has nowhere to write, so the
  // user's data stays as it was.
  EXPECT_FALSE(store.file_path.has_value());
  store.enabled = false;
  save_store(store);
  EXPECT_EQ(dir.read(), torn);
}

// Usage counts for today's local date alone, and extra time must end strictly after now: one
// nanosecond past 11:00:00 is kept, exactly 11:00:00 is dropped. Entries for "gone" go in every
// case, even with an end in 2099, because no such group exists.
TEST_F(StoreLoad, StaleUsageAndExtraTimeAreDroppedWithoutSaving) {
  const std::string text = R"({"groups": [
      {"id": "always-blocked", "name": "Always Blocked", "session_blocking": false},
      {"id": "g", "name": "G", "session_blocking": false, "daily_limit_minutes": 30}],
    "sites": [],
    "daily_used_seconds": {"g": 100, "gone": 5},
    "daily_used_date": "DATE",
    "group_bypass": {"g": "BYPASS", "gone": "2099-01-01T00:00:00Z"}})";
  struct Case {
    std::string usage_day;
    std::string extra_time_until;
    std::uint64_t usage;
    bool extra_time_kept;
  };
  const std::vector<Case> cases = {
      {"2025-03-03", "2025-03-03T11:00:00.000000001Z", 100, true},
      {"2025-03-02", "2025-03-03T11:00:00Z", 0, false},  // yesterday's usage; extra time ends now
      {"2025-03-03", "2025-03-03T10:59:59Z", 100, false},
  };
  for (const auto& c : cases) {
    std::string file = text;
    // The search is case-sensitive, so it finds the capital placeholders and not the keys
    // daily_used_date and group_bypass.
    file.replace(file.find("DATE"), 4, c.usage_day);
    file.replace(file.find("BYPASS"), 6, c.extra_time_until);
    dir.write(file);
    const BlockerStore store = load();
    EXPECT_EQ(store.daily_used_seconds.size(), c.usage ? 1u : 0u) << c.usage_day;
    EXPECT_EQ(store.daily_used_seconds.contains("g") ? store.daily_used_seconds.at("g") : 0u, c.usage);
    EXPECT_EQ(store.group_extra_time.contains("g"), c.extra_time_kept) << c.extra_time_until;
    EXPECT_FALSE(store.group_extra_time.contains("gone"));
    EXPECT_EQ(store.daily_used_date, date(2025, 3, 3));
    EXPECT_EQ(dir.read(), file);  // the file changes only at the next save
  }
}

// Saves a store with a value in each persisted part, then loads it again. The usage is from today
// and the extra time ends five minutes from now, so the reload doesn't drop them as stale.
TEST_F(StoreLoad, SaveWritesTheWholeStateAtomically) {
  BlockerStore store = load();
  store.enabled = false;
  store.groups.push_back({"g", "G \"quoted\"", Schedule{{true}, {9, 0}, {17, 30}}, true, 15});
  store.sites.push_back({"s", "a.example", clock.utc_now() + std::chrono::milliseconds(250), SessionMode{}, "g"});
  store.daily_used_seconds["g"] = 42;
  store.group_extra_time["g"] = clock.utc_now() + std::chrono::minutes(5);
  store.session_active = true;  // runtime only
  save_store(store);
  EXPECT_TRUE(dir.other_files().empty());
  const std::string text = dir.read();
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find(R"("added_at": "2025-03-03T11:00:00.250Z")"), std::string::npos);
  EXPECT_NE(text.find(R"("g": "2025-03-03T11:05:00Z")"), std::string::npos);
  EXPECT_EQ(text.find("session_active"), std::string::npos);

  const BlockerStore reloaded = load();
  EXPECT_EQ(reloaded.groups, store.groups);
  EXPECT_EQ(reloaded.sites, store.sites);
  EXPECT_EQ(reloaded.daily_used_seconds, store.daily_used_seconds);
  EXPECT_EQ(reloaded.group_extra_time, store.group_extra_time);
  EXPECT_FALSE(reloaded.enabled);
}

TEST_F(StoreLoad, AFailedSaveIsSilentAndKeepsTheOldFile) {
  BlockerStore store = load();
  // The parent directory doesn't exist, so the write fails; save_store neither creates it nor
  // throws.
  store.file_path = dir.path() / "missing-dir" / "blocker.json";
  store.enabled = false;
  save_store(store);  // nothing thrown, nothing written
  EXPECT_FALSE(std::filesystem::exists(*store.file_path));
  EXPECT_EQ(dir.read(), kFirstStartFile);
}

}  // namespace
}  // namespace sorvane
