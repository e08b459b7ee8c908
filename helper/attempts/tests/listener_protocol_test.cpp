// The checks the daemon applies to what the listener child reports, and the
// commands that carry a map of names.

#include "helper/attempts/listener_protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane::helper::attempts {
namespace {

// Checks the protocol functions on plain strings, with no socket or process. Host names and uids
// come first, then reports as they are parsed and written, and last the sets of blocked names and
// the commands that carry them. The final test plays the receiver by hand: it takes apart what
// names_commands made and adds the names to a second BlockedNameSets, so that both directions are
// held against each other.
TEST(HostNameCheck, AcceptsOnlyLowerCaseHostNames) {
  // The longest label and name that DNS allows: 3 * 63 letters, 3 dots and 61 more letters make
  // 253.
  const std::string label63(63, 'a');
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(name253.size(), 253U);
  for (const std::string good : {"a", "example.com", "www.x-y.example", "1.2.3.4", name253.c_str(), label63.c_str()})
    EXPECT_TRUE(is_host_name(good)) << good;
  // Each string breaks the rules in its own way. The last label of name253 + "b" has just 62
  // letters, so its total of 254 is what is wrong. The length given for "a\0b" matters: without it
  // the string would end at the zero byte and be the good name "a".
  for (const std::string& bad :
       {std::string(), std::string("Example.com"), std::string("a..b"), std::string(".a"), std::string("a."),
        std::string("a_b.example"), std::string("a b"), std::string("caf\xc3\xa9.example"), label63 + "a",
        name253 + "b", std::string("a\0b", 3)})
    EXPECT_FALSE(is_host_name(bad)) << bad;
}

TEST(UidCheck, AcceptsPlainDecimalUids) {
  EXPECT_EQ(control::parse_uid("0"), 0U);
  EXPECT_EQ(control::parse_uid("65534"), 65534U);
  // The largest uid there is: one more is the uid_t value -1, which system calls take as "no
  // user".
  EXPECT_EQ(control::parse_uid("4294967294"), 4294967294U);
  // "01" is refused although it has a value, so a uid has one spelling only; 99999999999 does not
  // fit into 32 bits.
  for (const char* bad : {"", "-1", "+1", "01", "4294967295", "99999999999", "1a", " 1", "0x10"})
    EXPECT_EQ(control::parse_uid(bad), std::nullopt) << bad;
}

TEST(ReportCheck, KeepsWellFormedReportsAndSaysWhatIsWrongWithOthers) {
  // Text and length are separate because a packet longer than the receive buffer arrives cut, and
  // the text alone would not show it.
  struct Case {
    std::string packet;
    std::size_t size;  // the packet's real length
    std::string expected;
  };
  // The sizes stay 0 here and are filled in below. In the case with "extra", everything after the
  // uid is taken as the name, and the blank makes it a bad one.
  std::vector<Case> cases = {
      {"attempt 1000 www.example.com", 0, "attempt 1000 www.example.com"},
      {"log cannot watch a listening socket", 0, "log cannot watch a listening socket"},
      {"attempt 1000 Example.com", 0, "bad: an attempt whose name is not a lower-case host name"},
      {"attempt 1000 example.com extra", 0, "bad: an attempt whose name is not a lower-case host name"},
      {"attempt 1000", 0, "bad: an attempt without a name"},
      {"attempt -5 example.com", 0, "bad: an attempt whose uid is not a number"},
      {"log ", 0, "bad: a log line that is empty, too long or not printable ASCII"},
      {"log tab\there", 0, "bad: a log line that is empty, too long or not printable ASCII"},
      {"log " + std::string(control::max_log_text + 1, 'x'), 0,
       "bad: a log line that is empty, too long or not printable ASCII"},
      {"Attempt 1 a.b", 0, "bad: a report of no known kind"},
      {"", 0, "bad: a report of no known kind"},
  };
  // Has to run before the cut packet is added, whose size must differ from its text: 4 + 509 = 513
  // bytes in hand, 612 in truth.
  for (Case& c : cases) c.size = c.packet.size();
  // Cut short by the daemon's buffer: the real length says so.
  cases.push_back({"log " + std::string(control::max_report_size - 3, 'a'), control::max_report_size + 100,
                   "bad: an over-long report (612 bytes)"});
  for (const Case& c : cases) {
    const control::Report report = control::parse_report(c.packet, c.size);
    std::string described;
    // Turns whichever kind came back into one line of text, so a wrong kind and a wrong value fail
    // in the same comparison.
    if (const auto* attempt = std::get_if<control::AttemptReport>(&report)) {
      described = "attempt " + std::to_string(attempt->uid) + " " + attempt->name;
    } else if (const auto* line = std::get_if<control::LogReport>(&report)) {
      described = "log " + line->text;
    } else {
      described = "bad: " + std::get<control::BadReport>(report).why;
    }
    EXPECT_EQ(described, c.expected) << c.packet.substr(0, 40);
  }
}

TEST(ReportWriting, LogTextIsCutAndMadePrintable) {
  EXPECT_EQ(control::log_report("a\nb\x01"), "log a?b?");
  // The 4 is for "log ". The text is cut to the very length that parse_report still accepts.
  EXPECT_EQ(control::log_report(std::string(1000, 'x')).size(), 4 + control::max_log_text);
  EXPECT_EQ(control::attempt_report(65534, "example.com"), "attempt 65534 example.com");
}

TEST(BlockedNameSets, NameOrItsWwwTwinCountsForItsUidOnly) {
  const BlockedNameSets names(
      BlockedNames{{1000, {"example.com", "Bad_Name", "www.listed.example"}}, {0, {"root.example"}}});
  EXPECT_EQ(names.size(), 3U) << "the name that is not a host name is left out";
  EXPECT_TRUE(names.blocks(1000, "example.com"));
  EXPECT_TRUE(names.blocks(1000, "www.example.com"));
  EXPECT_TRUE(names.blocks(1000, "www.listed.example"));
  EXPECT_FALSE(names.blocks(1000, "listed.example"));
  EXPECT_FALSE(names.blocks(1000, "sub.example.com"));
  EXPECT_FALSE(names.blocks(1000, "root.example"));
  EXPECT_FALSE(names.blocks(0, "example.com"));
  EXPECT_FALSE(names.blocks(1001, "example.com"));
}

TEST(NamesCommands, MapIsCarriedWholeInPacketsOfBoundedSize) {
  BlockedNames names;
  for (int i = 0; i < 5000; ++i) names[1000].push_back("name-" + std::to_string(i) + ".example");
  names[0] = {"root.example"};
  names[7];  // a uid with an empty list sends nothing
  const std::vector<std::string> commands = control::names_commands(BlockedNameSets(names));
  // The two marks at the ends and at least one command for each of the two uids with names, as a
  // command carries a single uid.
  ASSERT_GE(commands.size(), 4U);
  EXPECT_EQ(commands.front(), "names-begin");
  EXPECT_EQ(commands.back(), "names-end");

  BlockedNameSets received;
  for (std::size_t i = 1; i + 1 < commands.size(); ++i) {
    const std::string& command = commands[i];
    EXPECT_LE(command.size(), control::max_command_size);
    ASSERT_TRUE(command.starts_with("names "));
    // 6 is the length of "names ", so the uid starts there.
    std::size_t at = 6;
    const std::size_t uid_end = command.find(' ', at);
    const uid_t uid = *control::parse_uid(std::string_view(command).substr(at, uid_end - at));
    EXPECT_NE(uid, 7U);
    // Takes "names 0 root.example" (20 bytes) like this: the uid ends at 7, the name runs from 8
    // to 20, and at becomes 21, which ends the loop. After the last name find gives npos, and min
    // turns that into the command's end.
    for (at = uid_end + 1; at <= command.size();) {
      const std::size_t end = std::min(command.find(' ', at), command.size());
      received.add(uid, std::string_view(command).substr(at, end - at));
      at = end + 1;
    }
  }
  // 5000 names and root's one; a name lost or cut at the edge of a packet would change the number
  // or fail the lookups below.
  EXPECT_EQ(received.size(), 5001U);
  EXPECT_TRUE(received.blocks(1000, "name-4999.example"));
  EXPECT_TRUE(received.blocks(0, "root.example"));
}

}  // namespace
}  // namespace sorvane::helper::attempts
