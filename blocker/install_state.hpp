#pragma once
// The cooldown between helper installation attempts.

#include <chrono>
#include <mutex>
#include <optional>

#include "blocker/clock.hpp"

namespace sorvane {

/// The instant of the last helper installation attempt, behind its own lock
/// (never held together with the store lock). Lives for the process.
class InstallState {
 public:
  static constexpr std::chrono::seconds kCooldown{60};

  /// Records `now` as the attempt instant and gives true, unless an attempt
  /// was made less than 60 whole seconds before.
  bool claim_attempt(MonotonicInstant now);

 private:
  std::mutex mutex_;
  std::optional<MonotonicInstant> last_attempt_;
};

}  // namespace sorvane
