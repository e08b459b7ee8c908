/*
 * Covers what the helper keeps on disk and how it is applied: the allowed uids, each user's rules,
 * the blocklist and the record of attempts. Tests that touch files work in a TempDir; those for
 * rules and attempts save files or write them by hand, then load them for a given list of uids.
 */
#include "state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "allowed_users.hpp"
#include "files.hpp"
#include "log.hpp"

namespace sorvane::helper {
namespace {

namespace fs = std::filesystem;

// Gives a test its own directory and removes it when the scope ends, also after a failed ASSERT,
// which returns from the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "sorvane-helper-state-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside pattern and returns a pointer into it, so path_ takes a
    // copy before pattern goes away.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(AllowedUsersTest, ReadsOneUidPerLineWithComments) {
  // Entries that are not a whole uid are skipped without losing the rest; 4294967296 is 2^32, one
  // more than a 32-bit uid_t holds. The carriage return after 1002 is tolerated.
  EXPECT_EQ(parse_allowed_users("1000\n# admin\n 1001 # second\n\nabc\n-5\n12x\n4294967296\n1002\r\n"),
            (std::vector<uid_t>{1000, 1001, 1002}));
  TempDir dir;
  const std::string file = dir.path() + "/allowed-users";
  EXPECT_TRUE(is_allowed_user(0, file));  // root, even without a file
  EXPECT_FALSE(is_allowed_user(1000, file));
  std::ofstream(file) << "1000\n";
  EXPECT_TRUE(is_allowed_user(1000, file));
  EXPECT_FALSE(is_allowed_user(1001, file));
}

TEST(BlocklistTest, MatchesListedDomainsAndTheirWwwTwinOnlyWhileBlocking) {
  const Blocklist list(Rules{{"a.com", "www.b.com"}, true});
  struct Case {
    std::string host;
    std::optional<std::string> domain;
  };
  for (const Case& c : {Case{"a.com", "a.com"}, Case{"A.COM.", "a.com"}, Case{"www.a.com", "a.com"},
                        Case{"www.b.com", "www.b.com"}, Case{"b.com", std::nullopt}, Case{"x.a.com", std::nullopt},
                        Case{"www.www.a.com", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(list.match(c.host), c.domain) << c.host;
  }
  EXPECT_EQ(Blocklist(Rules{{"a.com"}, false}).match("a.com"), std::nullopt);
}

TEST(AttemptLogTest, CountsPerUserAndDomainInFirstSeenOrderAndSurvivesAReload) {
  TempDir dir;
  Log log;
  AttemptLog attempts;
  attempts.record(1000, "b.com", 100);
  attempts.record(1000, "a.com", 150);
  attempts.record(1000, "b.com", 200);
  attempts.record(1001, "b.com", 300);
  EXPECT_TRUE(attempts.take_dirty());
  EXPECT_FALSE(attempts.take_dirty());
  ASSERT_EQ(attempts.save(dir.path()), std::nullopt);

  AttemptLog reloaded;
  reloaded.load(dir.path(), {0, 1000, 1001}, log);
  // b.com was recorded at 100 and 200, which gives count 2 and last_at 200, and it keeps the place
  // of its first record.
  EXPECT_EQ(reloaded.to_json(1000), nlohmann::json::parse(R"([{"domain":"b.com","count":2,"last_at":200},
                                                               {"domain":"a.com","count":1,"last_at":150}])"));
  EXPECT_EQ(reloaded.to_json(1001), nlohmann::json::parse(R"([{"domain":"b.com","count":1,"last_at":300}])"));
  EXPECT_TRUE(reloaded.to_json(0).empty());
  reloaded.clear(1000);
  EXPECT_TRUE(reloaded.to_json(1000).empty());
  EXPECT_EQ(reloaded.to_json(1001).size(), 1u);
}

TEST(StateTest, RulesRoundTripPerUserAndABadFileIsSetAside) {
  TempDir dir;
  Log log;
  EXPECT_TRUE(load_rules(dir.path(), {0}, log).empty());
  const RulesByUser saved = {{0, Rules{{"a.com", "b.org"}, true}}, {1000, Rules{{"c.net"}, false}}};
  ASSERT_EQ(save_rules(dir.path(), saved), std::nullopt);
  EXPECT_EQ(load_rules(dir.path(), {0, 1000}, log), saved);

  // Cut off inside a string, so it cannot be parsed; load_rules must then give no rules and move
  // the file aside instead of leaving it in place.
  std::ofstream(dir.path() + "/rules.json") << "{\"version\":2,\"users\":[{\"uid\":0,\"domains\":[\"a.c";
  EXPECT_TRUE(load_rules(dir.path(), {0}, log).empty());
  EXPECT_FALSE(fs::exists(dir.path() + "/rules.json"));
  int set_aside_files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("rules.json.corrupt-")) ++set_aside_files;
  }
  EXPECT_EQ(set_aside_files, 1);
}

// The first version kept one list for everybody: each user allowed now gets
// it (root only when nobody else is allowed), so an upgrade lifts nothing.
TEST(StateTest, AFirstVersionListAndRecordsGoToEachAllowedUser) {
  TempDir dir;
  Log log;
  std::ofstream(dir.path() + "/rules.json") << R"({"version":1,"active":true,"domains":["A.com","bad name","b.org"]})";
  std::ofstream(dir.path() + "/attempts.json")
      << R"({"version":1,"attempts":[{"domain":"a.com","count":2,"last_at":5}]})";
  const Rules shared{{"a.com", "b.org"}, true};
  // A.com is lowercased and "bad name" is dropped without refusing the list. Uid 0 gets nothing
  // here because 1000 and 1001 are allowed too.
  EXPECT_EQ(load_rules(dir.path(), {0, 1000, 1001}, log), (RulesByUser{{1000, shared}, {1001, shared}}));
  EXPECT_EQ(load_rules(dir.path(), {0}, log), (RulesByUser{{0, shared}}));
  AttemptLog attempts;
  attempts.load(dir.path(), {0, 1000}, log);
  EXPECT_EQ(attempts.to_json(1000), nlohmann::json::parse(R"([{"domain":"a.com","count":2,"last_at":5}])"));
  EXPECT_TRUE(attempts.to_json(0).empty());
}

TEST(StateTest, TheHostsFileBlocksTheUnionOfTheListsOfAllowedUsersWhoBlock) {
  const RulesByUser rules = {{0, Rules{{"a.com", "b.org"}, true}},
                             {1000, Rules{{"b.org", "c.net"}, true}},
                             {1001, Rules{{"d.io"}, false}},
                             {1002, Rules{{"e.dev"}, true}}};
  // 1001 is allowed but not blocking and 1002 blocks but is not allowed, so d.io and e.dev stay
  // out; b.org is in two lists and appears once.
  EXPECT_EQ(blocked_union(rules, {0, 1000, 1001}), (std::vector<std::string>{"a.com", "b.org", "c.net"}));
  EXPECT_EQ(blocked_union(rules, {0}), (std::vector<std::string>{"a.com", "b.org"}));
}

}  // namespace
}  // namespace sorvane::helper
