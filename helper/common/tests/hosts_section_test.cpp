/*
 * Checks the hosts section as text in, text out, with no file involved. section_of builds the
 * expected section by hand, and the tests compare it with render_section and use it as old and new
 * content for with_section. The table feeds each expected text through with_section once more, so
 * a result that would keep changing on every run fails too.
 */
#include "hosts_section.hpp"

#include <gtest/gtest.h>

namespace sorvane::helper {
namespace {

const std::string kBegin = std::string(kSectionBegin) + "\n";
const std::string kEnd = std::string(kSectionEnd) + "\n";

// One pair of lines (the blocking address, then its IPv6 form) per entry;
// an entry is one name or several separated by blanks.
std::string section_of(std::initializer_list<std::string> entries) {
  std::string out = kBegin;
  // The addresses are spelled out here and not taken from the constants, so a changed blocking
  // address shows up as a failure.
  for (const std::string& names : entries) out += "127.83.86.1 " + names + "\n::ffff:127.83.86.1 " + names + "\n";
  return out + kEnd;
}

TEST(HostsSectionTest, RendersEachDomainWithItsTwinForBothAddressesOnce) {
  EXPECT_EQ(render_section({}), "");
  EXPECT_EQ(render_section({"a.com"}), section_of({"a.com www.a.com"}));
  EXPECT_EQ(render_section({"a.com", "www.a.com", "b.org"}), section_of({"a.com", "www.a.com", "b.org www.b.org"}));
  EXPECT_EQ(render_section({"www.a.com", "a.com"}), section_of({"www.a.com", "a.com"}));
  EXPECT_EQ(render_section({"a.com", "b.org", "www.a.com", "a.com"}),
            section_of({"a.com", "b.org www.b.org", "www.a.com"}));
  // The twin is left out where it would pass 253 bytes.
  const std::string long_name =
      std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(60, 'd');
  EXPECT_EQ(render_section({long_name}), section_of({long_name}));
}

struct SectionCase {
  const char* what;
  std::string hosts;
  std::string section;
  std::string expected;
};

TEST(HostsSectionTest, ReplacesOnlyOurSectionAndKeepsEveryOtherLine) {
  const std::string base = "127.0.0.1\tlocalhost\n# a comment\n::1 localhost ip6-localhost\n";
  const std::string old_section = section_of({"old.com"});
  const std::string fresh = section_of({"new.com"});
  // With an end marker, everything between the markers is ours, the hand-written "# mine"
  // included. Without one, ownership stops at the first line that is not of our form: "::1
  // ip6-loopback x_y" has a second name after the blank, so it stays. A marker counts only as a
  // whole line, apart from trailing blanks and a CR.
  const std::vector<SectionCase> cases = {
      {"added at the end", base, fresh, base + fresh},
      {"added to an empty file", "", fresh, fresh},
      {"added after a last line without newline", "10.0.0.1 nas", fresh, "10.0.0.1 nas\n" + fresh},
      {"replaced where it was", "1.1.1.1 a\n" + old_section + "2.2.2.2 b\n", fresh,
       "1.1.1.1 a\n" + fresh + "2.2.2.2 b\n"},
      {"removed", "1.1.1.1 a\n" + old_section + "2.2.2.2 b\n", "", "1.1.1.1 a\n2.2.2.2 b\n"},
      {"removed from the end", base + old_section, "", base},
      {"nothing to remove", base, "", base},
      {"the same section stays as it is", base + fresh, fresh, base + fresh},
      {"a second copy is taken out", base + old_section + "9.9.9.9 x\n" + old_section, fresh,
       base + fresh + "9.9.9.9 x\n"},
      {"a section edited by hand is rewritten", base + kBegin + "127.0.0.1 new.com\n# mine\n" + kEnd, fresh,
       base + fresh},
      {"an emptied section is rewritten", base + kBegin + kEnd, fresh, base + fresh},
      {"CRLF lines outside are kept", "1.1.1.1 a\r\n" + old_section + "2.2.2.2 b\r\n", fresh,
       "1.1.1.1 a\r\n" + fresh + "2.2.2.2 b\r\n"},
      {"markers with trailing blanks or CR are ours",
       base + std::string(kSectionBegin) + "  \r\n127.0.0.1 old.com\n" + std::string(kSectionEnd) + "\r\n", "", base},
      {"a begin marker without end owns only our mapping lines",
       base + kBegin + "127.83.86.1 old.com www.old.com\n::ffff:127.83.86.1 old.com www.old.com\n" +
           "192.168.1.5 printer\n",
       "", base + "192.168.1.5 printer\n"},
      {"and those of earlier versions", base + kBegin + "127.0.0.1 old.com\n::1 old.com\n" + "::1 ip6-loopback x_y\n",
       "", base + "::1 ip6-loopback x_y\n"},
      {"an earlier version's section is replaced",
       base + kBegin + "127.0.0.1 old.com\n::1 old.com\n127.0.0.1 www.old.com\n::1 www.old.com\n" + kEnd, fresh,
       base + fresh},
      {"a lone end marker is dropped", base + kEnd + "3.3.3.3 c\n", "", base + "3.3.3.3 c\n"},
      {"lookalike lines outside are not ours", base + "# BEGIN sorvane-helper\n127.0.0.1 x.com\n", "",
       base + "# BEGIN sorvane-helper\n127.0.0.1 x.com\n"},
      {"a marker inside another line is not ours", "1.1.1.1 a " + std::string(kSectionBegin) + "\n", "",
       "1.1.1.1 a " + std::string(kSectionBegin) + "\n"},
  };
  for (const SectionCase& c : cases) {
    EXPECT_EQ(with_section(c.hosts, c.section), c.expected) << c.what;
    // Applying the result again changes nothing: one write per change.
    EXPECT_EQ(with_section(c.expected, c.section), c.expected) << c.what << " (again)";
  }
}

TEST(HostsSectionTest, AddingThenRemovingGivesTheFileBack) {
  // Each text is empty or ends in a newline, and the round trip relies on that. with_section ends
  // an unfinished last line before appending, and removal keeps that newline, so "x" would come
  // back as "x\n".
  for (const std::string& original :
       {std::string(""), std::string("127.0.0.1 localhost\n"), std::string("a\n\n# c\r\nlast-without-newline\n")}) {
    const std::string blocked = with_section(original, render_section({"x.com", "y.net"}));
    EXPECT_EQ(with_section(blocked, ""), original);
  }
}

}  // namespace
}  // namespace sorvane::helper
