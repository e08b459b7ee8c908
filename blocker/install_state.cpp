/*
 * Limits how often a helper installation may be tried, testing and recording under one lock so
 * that two simultaneous callers cannot both succeed.
 */
#include "blocker/install_state.hpp"

namespace sorvane {

bool InstallState::claim_attempt(MonotonicInstant now) {
  std::lock_guard lock(mutex_);
  if (last_attempt_ && std::chrono::duration_cast<std::chrono::seconds>(now - *last_attempt_) < kCooldown) return false;
  last_attempt_ = now;
  return true;
}

}  // namespace sorvane
