/*
 * Checks the conversions between text and instants or dates in both directions. Formatting is
 * compared with exact strings, parsing with instants built from kBase, and text that breaks the
 * format must give nullopt, not a nearby value.
 */
#include "blocker/timestamps.hpp"

#include <gtest/gtest.h>

namespace sorvane {
namespace {

using namespace std::chrono;

const Instant kBase = sys_days{year{2025} / 3 / 1} + hours{8} + minutes{30};

// The fraction has 0, 3, 6 or 9 digits, the shortest that loses nothing: 250ms takes three, while
// 100ns needs all nine.
TEST(Timestamps, FormatsTheFewestExactFractionDigits) {
  struct Case {
    nanoseconds fraction;
    std::string z, plus;
  };
  const std::vector<Case> cases = {
      {0ns, "2025-03-01T08:30:00Z", "2025-03-01T08:30:00+00:00"},
      {250ms, "2025-03-01T08:30:00.250Z", "2025-03-01T08:30:00.250+00:00"},
      {1us, "2025-03-01T08:30:00.000001Z", "2025-03-01T08:30:00.000001+00:00"},
      {123456789ns, "2025-03-01T08:30:00.123456789Z", "2025-03-01T08:30:00.123456789+00:00"},
      {100ns, "2025-03-01T08:30:00.000000100Z", "2025-03-01T08:30:00.000000100+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_instant(kBase + c.fraction, UtcSuffix::Z), c.z);
    EXPECT_EQ(format_instant(kBase + c.fraction, UtcSuffix::PlusZero), c.plus);
    EXPECT_EQ(parse_instant(c.z), kBase + c.fraction);
  }
}

// The offset is subtracted to get UTC: 23:00 on 28 February at -09:30 is 08:30 on 1 March. Digits
// after the ninth are dropped. An offset is required, with a colon unless it is Z.
TEST(Timestamps, ReadsAnyOffsetAsUtc) {
  const std::vector<std::pair<std::string, Instant>> cases = {
      {"2025-03-01T08:30:00+00:00", kBase},
      {"2025-03-01T10:30:00+02:00", kBase},
      {"2025-02-28T23:00:00.5-09:30", kBase + 500ms},
      {"2025-03-01t08:30:00z", kBase},
      {"2025-03-01T08:30:00.1234567891Z", kBase + 123456789ns},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_instant(text), expected) << text;
  for (const char* bad : {"", "2025-03-01", "2025-03-01T08:30:00", "2025-13-01T08:30:00Z", "2025-02-30T08:30:00Z",
                          "2025-03-01T24:00:00Z", "2025-03-01T08:30:00.Z", "2025-03-01T08:30:00+0200", "yesterday"})
    EXPECT_EQ(parse_instant(bad), std::nullopt) << bad;
}

// The year limit applies after conversion to UTC: 01:30 on 1 January 2262 at +02:00 is still 2261
// and accepted, while 23:00 on 31 December 2261 at -01:00 is already 2262 and refused.
TEST(Timestamps, InstantsOutsideTheHeldYearsAreRejectedNotWrapped) {
  // An Instant counts 64-bit nanoseconds (1677 to 2262); the years 1678 to 2261 are read.
  for (const char* edge : {"1678-01-01T00:00:00Z", "2261-12-31T23:59:59.999999999Z", "2262-01-01T01:30:00+02:00",
                           "1677-12-31T23:00:00-01:00"}) {
    const auto instant = parse_instant(edge);
    ASSERT_TRUE(instant.has_value()) << edge;
    EXPECT_EQ(parse_instant(format_instant(*instant, UtcSuffix::Z)), instant) << edge;
  }
  for (const char* outside : {"9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z", "1677-12-31T23:59:59Z",
                              "2262-01-01T00:00:00Z", "2261-12-31T23:00:00-01:00"})
    EXPECT_EQ(parse_instant(outside), std::nullopt) << outside;
}

// Month and day need two digits, the day must exist (2025 has no 29 February), and no text may
// follow.
TEST(Timestamps, DatesAreStrict) {
  EXPECT_EQ(parse_date("2025-03-01"), year_month_day(year{2025} / 3 / 1));
  EXPECT_EQ(format_date(year{2025} / 3 / 1), "2025-03-01");
  for (const char* bad : {"2025-3-1", "2025-02-29", "20250301", "2025-03-01T00:00:00Z", ""})
    EXPECT_EQ(parse_date(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace sorvane
