#pragma once
// RFC 3339 text for instants and YYYY-MM-DD text for local dates.

#include <optional>
#include <string>
#include <string_view>

#include "blocker/clock.hpp"

namespace sorvane {

/// How the UTC offset is written: "Z" in blocker.json and the records,
/// "+00:00" in the other command results.
enum class UtcSuffix { Z, PlusZero };

/// The fraction of a second appears only when it is not zero, with 3, 6 or 9
/// digits, the fewest that hold it exactly.
std::string format_instant(Instant instant, UtcSuffix suffix);

/// Reads RFC 3339 text with any offset and converts it to UTC. Digits past
/// nanoseconds are dropped. Nothing when the text is not RFC 3339 or names an
/// instant outside the years 1678 to 2261 (an Instant holds 1677 to 2262).
std::optional<Instant> parse_instant(std::string_view text);

std::string format_date(LocalDate date);
/// Strict YYYY-MM-DD; nothing for any other text or an impossible date.
std::optional<LocalDate> parse_date(std::string_view text);

}  // namespace sorvane
