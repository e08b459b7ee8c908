/*
 * Reads the system clock once per call and splits it into local weekday, time and date, so that
 * the fields of one LocalNow describe the same moment.
 */
#include "blocker/clock.hpp"

#include <ctime>

namespace sorvane {

LocalNow SystemClock::local_now() const {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  LocalNow out;
  // Sunday, 0 in tm, becomes (0 + 6) % 7 = 6, and Monday, 1, becomes 0.
  out.weekday = static_cast<unsigned>((local.tm_wday + 6) % 7);  // tm counts from Sunday
  out.hour = static_cast<unsigned>(local.tm_hour);
  out.minute = static_cast<unsigned>(local.tm_min);
  out.date =
      LocalDate{std::chrono::year{local.tm_year + 1900}, std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  return out;
}

Instant SystemClock::utc_now() const {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

MonotonicInstant SystemClock::monotonic_now() const { return std::chrono::steady_clock::now(); }

}  // namespace sorvane
