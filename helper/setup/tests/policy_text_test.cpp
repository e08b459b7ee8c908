// The text transformation behind the browser policies: the Firefox policy
// merge.
#include <gtest/gtest.h>

#include "doh_policies.hpp"
#include "setup_error.hpp"

namespace sorvane::helper::setup {
namespace {

// Passes policy texts as strings through merge_firefox_policy and restore_firefox_policy. What the
// merge reports as `previous` goes into a FirefoxPolicyEntry, from which the restore puts the old
// DNSOverHTTPS value back or drops ours. The tests cover that round trip, the key order of the
// written text, when the file itself should go, and the texts both functions refuse.
TEST(FirefoxPolicy, MergeAndRestoreRoundTrip) {
  struct Case {
    std::string text;
    // False when the text already holds exactly our entry, in whatever key order: the merge then
    // gives no new text but still reports that entry as previous.
    bool expect_write;
    std::optional<std::string> previous;
  };
  const Case cases[] = {
      {R"({"policies":{"A":1}})", true, std::nullopt},
      {R"({})", true, std::nullopt},
      {R"({"policies":{"DNSOverHTTPS":{"Enabled":true}}})", true, R"({"Enabled":true})"},
      {R"({"policies":{"DNSOverHTTPS":{"Locked":true,"Enabled":false}}})", false, R"({"Locked":true,"Enabled":false})"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.text);
    const auto merge = merge_firefox_policy(test_case.text);
    EXPECT_EQ(merge.new_text.has_value(), test_case.expect_write);
    EXPECT_EQ(merge.previous.has_value(), test_case.previous.has_value());
    if (test_case.previous) {
      EXPECT_EQ(*merge.previous, nlohmann::ordered_json::parse(*test_case.previous));
    }
    // No new text means the file stays as it is, so the original text counts as installed.
    const std::string installed = merge.new_text.value_or(test_case.text);
    EXPECT_EQ(nlohmann::json::parse(installed)["policies"]["DNSOverHTTPS"],
              (nlohmann::json{{"Enabled", false}, {"Locked", true}}));

    const auto restore = restore_firefox_policy(installed, FirefoxPolicyEntry{"/p", false, merge.previous});
    EXPECT_FALSE(restore.remove_file);
    const std::string back = restore.new_text.value_or(installed);
    auto expected = nlohmann::json::parse(test_case.text);
    // The restore leaves behind a "policies" object the merge had to add: {} comes back as
    // {"policies":{}}.
    if (!expected.contains("policies")) expected["policies"] = nlohmann::json::object();
    EXPECT_EQ(nlohmann::json::parse(back), expected);
  }
}

TEST(FirefoxPolicy, KeysKeepTheirOrder) {
  const auto merge = merge_firefox_policy(R"({"policies":{"Z":1,"A":2},"B":3})");
  ASSERT_TRUE(merge.new_text);
  // Compared as text because nlohmann::json sorts keys when parsing, which would hide a swap of
  // "Z" and "A".
  EXPECT_EQ(*merge.new_text,
            "{\n  \"policies\": {\n    \"Z\": 1,\n    \"A\": 2,\n    \"DNSOverHTTPS\": {\n      \"Enabled\": false,\n"
            "      \"Locked\": true\n    }\n  },\n  \"B\": 3\n}\n");
}

TEST(FirefoxPolicy, AFileWeCreatedGoesWhenOnlyOurEntryIsLeft) {
  const std::string ours = R"({"policies":{"DNSOverHTTPS":{"Enabled":false,"Locked":true}}})";
  EXPECT_TRUE(restore_firefox_policy(ours, FirefoxPolicyEntry{"/p", true, std::nullopt}).remove_file);
  // With "A" beside our entry the file must stay, even though the flag is true, and lose only
  // DNSOverHTTPS.
  const auto shared = restore_firefox_policy(R"({"policies":{"DNSOverHTTPS":{"Enabled":false,"Locked":true},"A":1}})",
                                             FirefoxPolicyEntry{"/p", true, std::nullopt});
  EXPECT_FALSE(shared.remove_file);
  ASSERT_TRUE(shared.new_text);
  EXPECT_EQ(nlohmann::json::parse(*shared.new_text), (nlohmann::json{{"policies", {{"A", 1}}}}));
}

TEST(FirefoxPolicy, TextsThatAreNotPolicyObjectsAreRefused) {
  for (const char* text : {"", "{", "[]", "3", R"({"policies":[]})", R"({"policies":true})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(merge_firefox_policy(text), SetupError);
    EXPECT_THROW(restore_firefox_policy(text, FirefoxPolicyEntry{}), SetupError);
  }
}

}  // namespace
}  // namespace sorvane::helper::setup
