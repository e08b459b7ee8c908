#pragma once
// The two background jobs: the tracking tick (every 5 seconds: probe, charge
// allowances, sync the rule list, tell the page) and the helper start-up wait.
// Each is written as single rounds so that tests drive them with a fake clock;
// the host's runtime supplies the timers.

#include <chrono>
#include <functional>

#include "blocker/clock.hpp"
#include "blocker/guarded_store.hpp"
#include "blocker/helper_client.hpp"
#include "blocker/platform.hpp"

namespace sorvane {

inline constexpr const char* kStateChangedEvent = "blocker:state-changed";

struct TrackingContext {
  GuardedStore& store;
  HelperClient& helper;
  Platform& platform;
  const Clock& clock;
  /// Sends "blocker:state-changed" with a null payload; failures are ignored.
  std::function<void()> notify_page;
};

class TrackingTick {
 public:
  static constexpr std::chrono::seconds kInterval{5};
  static constexpr std::uint64_t kMaxChargedSeconds = 60;

  /// Starts counting elapsed time from now.
  explicit TrackingTick(TrackingContext ctx);

  /// One round. Never holds the store lock across the probe, the sync, the
  /// event or the closing of tabs; a broken lock is ignored.
  void run_round();

 private:
  TrackingContext ctx_;
  MonotonicInstant previous_start_;
};

/// Hands the visits the browsers refused to the helper, which counts them with
/// the attempts its listener sees (a refused visit never reaches the listener).
void record_browser_attempts(HelperClient& helper, Platform& platform);

/// The helper start-up wait: up to 20 pings, 500 ms apart.
struct HelperStartupWait {
  static constexpr int kPings = 20;
  static constexpr std::chrono::milliseconds kGap{500};

  /// One ping; true once the helper answers: the wait is over. Nothing is
  /// sent to the helper then: it keeps its own list across restarts, the
  /// user's data directory is none of its business, and the tracking tick
  /// pushes the current list within one round.
  static bool attempt(HelperClient& helper);
};

}  // namespace sorvane
