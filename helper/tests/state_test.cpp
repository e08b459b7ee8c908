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

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "sorvane-helper-state-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(AllowedUsersTest, ReadsOneUidPerLineWithComments) {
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
  Blocklist list;
  list.set(Rules{{"a.com", "www.b.com"}, true});
  struct Case {
    std::string host;
    std::optional<std::string> domain;
  };
  for (const Case& c : {Case{"a.com", "a.com"}, Case{"A.COM.", "a.com"}, Case{"www.a.com", "a.com"},
                        Case{"www.b.com", "www.b.com"}, Case{"b.com", std::nullopt}, Case{"x.a.com", std::nullopt},
                        Case{"www.www.a.com", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(list.match(c.host), c.domain) << c.host;
  }
  list.set(Rules{{"a.com"}, false});
  EXPECT_EQ(list.match("a.com"), std::nullopt);
}

TEST(AttemptLogTest, CountsPerDomainInFirstSeenOrderAndSurvivesAReload) {
  TempDir dir;
  Log log;
  AttemptLog attempts;
  attempts.record("b.com", 100);
  attempts.record("a.com", 150);
  attempts.record("b.com", 200);
  EXPECT_TRUE(attempts.take_dirty());
  EXPECT_FALSE(attempts.take_dirty());
  ASSERT_EQ(attempts.save(dir.path()), 0);

  AttemptLog reloaded;
  reloaded.load(dir.path(), log);
  EXPECT_EQ(reloaded.to_json(), nlohmann::json::parse(R"([{"domain":"b.com","count":2,"last_at":200},
                                                          {"domain":"a.com","count":1,"last_at":150}])"));
  reloaded.clear();
  EXPECT_TRUE(reloaded.to_json().empty());
}

TEST(StateTest, RulesRoundTripAndABadFileIsSetAside) {
  TempDir dir;
  Log log;
  EXPECT_EQ(load_rules(dir.path(), log).domains.size(), 0u);
  ASSERT_EQ(save_rules(dir.path(), Rules{{"a.com", "b.org"}, true}), 0);
  const Rules loaded = load_rules(dir.path(), log);
  EXPECT_EQ(loaded.domains, (std::vector<std::string>{"a.com", "b.org"}));
  EXPECT_TRUE(loaded.active);

  std::ofstream(dir.path() + "/rules.json") << "{\"version\":1,\"domains\":[\"a.c";
  const Rules after_damage = load_rules(dir.path(), log);
  EXPECT_TRUE(after_damage.domains.empty());
  EXPECT_FALSE(fs::exists(dir.path() + "/rules.json"));
  int set_aside_files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("rules.json.unreadable-")) ++set_aside_files;
  }
  EXPECT_EQ(set_aside_files, 1);
}

}  // namespace
}  // namespace sorvane::helper
