// The blocked sites as browser policy: which domains go in, our Chromium
// file, and merging WebsiteFilter into a Firefox policies.json and taking
// exactly ours back out.

#include "browser_policies.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace sorvane::helper {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

TEST(BrowserPolicies, ADomainCoveredByAnotherInTheListIsLeftOut) {
  struct Case {
    Strings domains;
    Strings kept;
  };
  for (const Case& test_case : {
           Case{{"example.com", "www.example.com", "a.b.example.com"}, {"example.com"}},
           Case{{"www.example.com", "example.com"}, {"example.com"}},
           Case{{"www.example.com", "mail.example.com"}, {"www.example.com", "mail.example.com"}},
           // Only whole labels cover: badexample.com is another site.
           Case{{"example.com", "badexample.com", "example.com.evil"},
                {"example.com", "badexample.com", "example.com.evil"}},
           Case{{"b.example.com", "a.b.example.com", "localhost"}, {"b.example.com", "localhost"}},
       }) {
    // The rows have no names, so the input list itself is printed to tell which one failed.
    EXPECT_EQ(without_covered_subdomains(test_case.domains), test_case.kept) << json(test_case.domains).dump();
  }
}

TEST(BrowserPolicies, TheChromiumFileListsBareDomainsUpToChromiumsLimit) {
  EXPECT_EQ(json::parse(chromium_blocklist_text({"example.com", "news.example"})),
            json::parse(R"({"URLBlocklist": ["example.com", "news.example"]})"));
  Strings many;
  // 1200 names are more than the limit allows. The first 1000 win, so the last one written is
  // number 999 and site1000 onwards is cut.
  for (int i = 0; i < 1200; ++i) many.push_back("site" + std::to_string(i) + ".example");
  const json written = json::parse(chromium_blocklist_text(many))["URLBlocklist"];
  ASSERT_EQ(written.size(), kChromiumUrlBlocklistLimit);
  EXPECT_EQ(written.front(), "site0.example");
  EXPECT_EQ(written.back(), "site999.example");
  // Chromium takes the bare name, while Firefox needs a match pattern, in which the leading "*."
  // stands for the domain itself and its subdomains.
  EXPECT_EQ(firefox_block_pattern("example.com"), "*://*.example.com/*");
}

const std::string kA = "*://*.a.example/*";
const std::string kB = "*://*.b.example/*";
const std::string kC = "*://*.c.example/*";

// Applies `patterns` to `text` with `ours`; the text after it (nullopt: removed).
struct Step {
  std::optional<std::string> text;
  FirefoxFilterRecord ours;
};
// Does what a caller does with a merge result, so that steps can be chained: each returned text
// and record go into the next call.
Step merged(const std::optional<std::string>& text, const FirefoxFilterRecord& ours, const Strings& patterns) {
  const FirefoxFilterMerge merge = merge_website_filter(text, ours, patterns);
  // Checked first, because a removal leaves no text to carry on with.
  if (merge.remove_file) return {std::nullopt, merge.ours};
  // An unset new_text means there is nothing to write, so the file still holds the old text.
  return {merge.new_text ? merge.new_text : text, merge.ours};
}

// Compares files as JSON values, so spacing and key order do not matter. A missing file becomes a
// plain string, which equals no policy file in these tests, only another missing one.
json parsed(const std::optional<std::string>& text) { return text ? json::parse(*text) : json("(no file)"); }

// Each file gets our entries and, when they are taken back, is what it was
// (others' keys, Exceptions and Block entries kept; containers we made gone).
TEST(BrowserPolicies, WebsiteFilterIsMergedInAndTakenBackExactly) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    json with_ours;  // the file while a.example and b.example are blocked
  };
  // Where their Block already holds b.example, only a.example is appended, giving b then a. Taking
  // back must then leave b.example in place, since it was there before us.
  const Case cases[] = {
      {"no file", std::nullopt,
       json::parse(R"({"policies":{"WebsiteFilter":{"Block":[")" + kA + R"(",")" + kB + R"("]}}})")},
      {"another key", R"({"policies": {"DisableTelemetry": true, "DNSOverHTTPS": {"Enabled": false}}})",
       json::parse(
           R"({"policies":{"DisableTelemetry":true,"DNSOverHTTPS":{"Enabled":false},"WebsiteFilter":{"Block":[")" + kA +
           R"(",")" + kB + R"("]}}})")},
      {"no policies", R"({"comment": "x"})",
       json::parse(R"({"comment":"x","policies":{"WebsiteFilter":{"Block":[")" + kA + R"(",")" + kB + R"("]}}})")},
      {"their filter",
       R"({"policies": {"WebsiteFilter": {"Block": ["*://theirs.example/*"], "Exceptions": ["*://ok.example/*"]}}})",
       json::parse(R"({"policies":{"WebsiteFilter":{"Block":["*://theirs.example/*",")" + kA + R"(",")" + kB +
                   R"("],"Exceptions":["*://ok.example/*"]}}})")},
      {"their filter holds one of ours", R"({"policies": {"WebsiteFilter": {"Block": [")" + kB + R"("]}}})",
       json::parse(R"({"policies":{"WebsiteFilter":{"Block":[")" + kB + R"(",")" + kA + R"("]}}})")},
      {"an empty filter of theirs", R"({"policies": {"WebsiteFilter": {}}})",
       json::parse(R"({"policies":{"WebsiteFilter":{"Block":[")" + kA + R"(",")" + kB + R"("]}}})")},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // The empty record means that nothing in the file is ours yet.
    const Step on = merged(test_case.before, {}, {kA, kB});
    EXPECT_EQ(parsed(on.text), test_case.with_ours);
    // Applied again: nothing to write.
    EXPECT_EQ(merge_website_filter(on.text, on.ours, {kA, kB}).new_text, std::nullopt);
    // An empty pattern list takes back what the record names. The record from the first step has
    // to be passed on, because the text alone does not tell our entries from equal ones of theirs.
    const Step off = merged(on.text, on.ours, {});
    // The filter that was empty before must come back as an empty object, not vanish, so
    // containers we made and containers we found have to be told apart.
    EXPECT_EQ(parsed(off.text), parsed(test_case.before));
    EXPECT_EQ(off.ours, FirefoxFilterRecord{});
    // With nothing of ours, taking back changes nothing.
    const FirefoxFilterMerge again = merge_website_filter(off.text, off.ours, {});
    EXPECT_EQ(again.new_text, std::nullopt);
    EXPECT_FALSE(again.remove_file);
  }
}

TEST(BrowserPolicies, AChangedListMovesOnlyOurEntries) {
  const std::string before = R"({"policies": {"WebsiteFilter": {"Block": ["*://theirs.example/*"]}}})";
  const Step first = merged(before, {}, {kA, kB});
  EXPECT_EQ(first.ours.block, (Strings{kA, kB}));
  // a.example leaves the list, b.example stays and c.example is new, so their entry keeps its
  // place and only ours change behind it.
  const Step second = merged(first.text, first.ours, {kB, kC});
  EXPECT_EQ(parsed(second.text)["policies"]["WebsiteFilter"]["Block"], (json{"*://theirs.example/*", kB, kC}));
  EXPECT_EQ(second.ours.block, (Strings{kB, kC}));

  // Someone took one of ours out by hand: it comes back; one they added
  // meanwhile that is also ours stays when ours go.
  json edited = parsed(second.text);
  // By now the record holds b and c. The edit drops b and adds a, which stopped being ours in the
  // second step.
  edited["policies"]["WebsiteFilter"]["Block"] = json{"*://theirs.example/*", kC, kA};
  const Step third = merged(edited.dump(), second.ours, {kB, kC});
  // c is still there and keeps its place, a is treated as theirs, and the missing b is appended at
  // the end.
  EXPECT_EQ(parsed(third.text)["policies"]["WebsiteFilter"]["Block"], (json{"*://theirs.example/*", kC, kA, kB}));
  const Step off = merged(third.text, third.ours, {});
  // Only b and c are in the record, so a survives although it was ours in the first step.
  EXPECT_EQ(parsed(off.text)["policies"]["WebsiteFilter"]["Block"], (json{"*://theirs.example/*", kA}));
}

TEST(BrowserPolicies, OurEntriesStopAtFirefoxsLimitAfterTheirs) {
  json theirs = json::array();
  // 998 entries of theirs leave room for two of ours under the limit of 1000, so the third pattern
  // is counted in left_out and kept out of the record.
  for (int i = 0; i < 998; ++i) theirs.push_back("*://theirs" + std::to_string(i) + ".example/*");
  const json before = {{"policies", {{"WebsiteFilter", {{"Block", theirs}}}}}};
  const FirefoxFilterMerge merge = merge_website_filter(before.dump(), {}, {kA, kB, kC});
  // Stops the test here, since reading an empty optional below would be undefined.
  ASSERT_TRUE(merge.new_text);
  EXPECT_EQ(json::parse(*merge.new_text)["policies"]["WebsiteFilter"]["Block"].size(), kFirefoxWebsiteFilterLimit);
  EXPECT_EQ(merge.ours.block, (Strings{kA, kB}));
  EXPECT_EQ(merge.left_out, 1u);
}

TEST(BrowserPolicies, AFileFirefoxCouldNotReadIsNeverMergedInto) {
  // The first text is cut off and does not parse. The others are valid JSON with the wrong type at
  // one level: the top, policies, WebsiteFilter, then Block.
  for (const char* text : {"{\"policies\": {", "[]", R"({"policies": []})", R"({"policies": {"WebsiteFilter": "x"}})",
                           R"({"policies": {"WebsiteFilter": {"Block": "*://a.example/*"}}})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(merge_website_filter(std::string(text), {}, {kA}), PolicyFileError);
    // Taking back refuses as well, even though the record says an entry of ours should be in the
    // file.
    EXPECT_THROW(merge_website_filter(std::string(text), {{kA}}, {}), PolicyFileError);
  }
}

}  // namespace
}  // namespace sorvane::helper
