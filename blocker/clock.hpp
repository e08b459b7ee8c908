#pragma once
// The clock readings the blocker rules need, behind one small interface so that
// tests can set any moment. Production reads the system clock in the system's
// time zone.

#include <chrono>

namespace sorvane {

/// A UTC instant with nanosecond resolution.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
/// A reading of a clock that never goes back, for elapsed times and cooldowns.
using MonotonicInstant = std::chrono::steady_clock::time_point;
/// A local calendar date.
using LocalDate = std::chrono::year_month_day;

/// The local wall-clock time: weekday (0 = Monday ... 6 = Sunday), hour 0-23,
/// minute 0-59, and the local date.
struct LocalNow {
  unsigned weekday = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  LocalDate date{};
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalNow local_now() const = 0;
  virtual Instant utc_now() const = 0;
  virtual MonotonicInstant monotonic_now() const = 0;
};

/// The system clock in the system's time zone.
class SystemClock final : public Clock {
 public:
  LocalNow local_now() const override;
  Instant utc_now() const override;
  MonotonicInstant monotonic_now() const override;
};

}  // namespace sorvane
