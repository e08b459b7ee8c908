/*
 * Converts instants to and from RFC 3339 text, and local dates to and from YYYY-MM-DD. The parsers
 * check separators and digits by position before they turn anything into numbers, and answer
 * nothing at the first mismatch. parse_instant leaves the first ten characters to parse_date, then
 * reads the time, the fraction and the offset in turn, each from what the step before left over.
 */
#include "blocker/timestamps.hpp"

#include <cstdio>

namespace sorvane {

namespace {

using namespace std::chrono;

// False for empty text, so a field that passes holds at least one digit.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Has no check of its own: callers pass at most four characters that all_digits has accepted, so
// it cannot overflow.
int to_int(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// Expects 0 to 999'999'999. The zero padding keeps the place value: 250'000'000 gives ".250",
// 250'000 gives ".000250" and 1'500 gives ".000001500".
std::string fraction_text(long long nanos) {
  char buffer[16];
  if (nanos == 0) return {};
  if (nanos % 1'000'000 == 0) {
    std::snprintf(buffer, sizeof buffer, ".%03lld", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    std::snprintf(buffer, sizeof buffer, ".%06lld", nanos / 1'000);
  } else {
    std::snprintf(buffer, sizeof buffer, ".%09lld", nanos);
  }
  return buffer;
}

}  // namespace

std::string format_instant(Instant instant, UtcSuffix suffix) {
  // floor, not truncation, so the time of day is never negative: one second before 1970 falls on
  // 1969-12-31 at 23:59:59.
  const auto day_start = floor<days>(instant);
  const year_month_day date{day_start};
  const hh_mm_ss<nanoseconds> time{instant - day_start};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string out = buffer;
  out += fraction_text(time.subseconds().count());
  out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
  return out;
}

std::optional<Instant> parse_instant(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  if (text.size() < 20) return std::nullopt;
  // Twenty characters is the date and time plus "Z"; with that length checked, the fixed positions
  // below all exist.
  const auto date = parse_date(text.substr(0, 10));
  if (!date) return std::nullopt;
  const char separator = text[10];
  if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;
  const std::string_view clock = text.substr(11, 8);
  if (clock[2] != ':' || clock[5] != ':' || !all_digits(clock.substr(0, 2)) || !all_digits(clock.substr(3, 2)) ||
      !all_digits(clock.substr(6, 2)))
    return std::nullopt;
  const int hour = to_int(clock.substr(0, 2));
  const int minute = to_int(clock.substr(3, 2));
  const int second = to_int(clock.substr(6, 2));
  // A second of 60 rolls over in the sum below: 23:59:60 becomes 00:00:00 of the next day.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;  // 60: a leap second

  std::string_view rest = text.substr(19);
  long long nanos = 0;
  if (!rest.empty() && rest.front() == '.') {
    std::size_t count = 1;
    while (count < rest.size() && rest[count] >= '0' && rest[count] <= '9') ++count;
    const std::string_view digits = rest.substr(1, count - 1);
    if (digits.empty()) return std::nullopt;
    // Nine passes whatever the length: missing digits count as 0 and further ones are ignored, so
    // ".5" gives 500'000'000.
    for (std::size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < digits.size() ? digits[i] - '0' : 0);
    rest.remove_prefix(count);
  }

  minutes offset{0};
  if (rest == "Z" || rest == "z") {
    offset = minutes{0};
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' &&
             all_digits(rest.substr(1, 2)) && all_digits(rest.substr(4, 2))) {
    const int offset_hours = to_int(rest.substr(1, 2));
    const int offset_minutes = to_int(rest.substr(4, 2));
    if (offset_hours > 23 || offset_minutes > 59) return std::nullopt;
    // The offset is subtracted later: 12:00:00+02:00 is 10:00:00 in UTC.
    offset = minutes{offset_hours * 60 + offset_minutes};
    if (rest[0] == '-') offset = -offset;
  } else {
    // Also the end for a missing offset or for text after it.
    return std::nullopt;
  }

  // Whole seconds first: years 0000-9999 fit easily, while an Instant (64-bit
  // nanoseconds) only reaches from 1677 to 2262, and format_instant needs the
  // start of its day too. Outside the whole years in between it cannot be held.
  const sys_seconds whole = sys_days{*date} + hours{hour} + minutes{minute} + seconds{second} - offset;
  constexpr sys_days kFirstDay = year{1678} / January / 1;
  constexpr sys_days kEndDay = year{2262} / January / 1;
  // Checked after the offset is applied, so the UTC instant decides: 2262-01-01T00:30:00+01:00 is
  // still in 2261 and passes. The fraction is below one second and cannot carry it past the end.
  if (whole < kFirstDay || whole >= kEndDay) return std::nullopt;
  return Instant{whole} + nanoseconds{nanos};
}

std::string format_date(LocalDate date) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

std::optional<LocalDate> parse_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (!all_digits(text.substr(0, 4)) || !all_digits(text.substr(5, 2)) || !all_digits(text.substr(8, 2)))
    return std::nullopt;
  const LocalDate date{year{to_int(text.substr(0, 4))}, month{static_cast<unsigned>(to_int(text.substr(5, 2)))},
                       day{static_cast<unsigned>(to_int(text.substr(8, 2)))}};
  // Digits alone do not make a date: this turns away month 13 and 2023-02-29.
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace sorvane
