#include "blocker/tracking.hpp"

#include <algorithm>

#include "blocker/blocking.hpp"
#include "blocker/rule_sync.hpp"

namespace sorvane {

TrackingTick::TrackingTick(TrackingContext ctx) : ctx_(std::move(ctx)), previous_start_(ctx_.clock.monotonic_now()) {}

void TrackingTick::run_round() {
  const MonotonicInstant now = ctx_.clock.monotonic_now();
  const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - previous_start_).count();
  const std::uint64_t elapsed = std::min<std::uint64_t>(
      static_cast<std::uint64_t>(std::max<decltype(whole_seconds)>(whole_seconds, 0)), kMaxChargedSeconds);
  previous_start_ = now;

  const ProbeReport probe = ctx_.platform.probe_active_domain();

  const std::vector<ActiveBlock> blocks = ctx_.store.with_lock_even_if_broken([&](BlockerStore& store) {
    roll_daily_usage(store, ctx_.clock);
    store.tracking_ok = !probe.error;
    store.tracking_error = probe.error;
    if (probe.active_domain) store.last_active_domain = probe.active_domain;
    UsageCharge charge = record_usage(store, probe.domains, elapsed);
    if (charge.changed) save_store(store);
    retry_pending_save(store);  // a change that a full or read-only disk refused earlier
    return active_blocks(store, ctx_.clock);
  });

  const auto failure = sync_rules(ctx_.helper, domains_of(blocks));
  ctx_.store.with_lock_even_if_broken(
      [&](BlockerStore& store) { apply_sync_result(store, failure, ctx_.clock.utc_now()); });

  // The browsers switch the tabs of newly blocked sites (a group whose
  // allowance just ran out, a window that opened) to their block page.
  ctx_.platform.show_blocks(blocks);
  record_browser_attempts(ctx_.helper, ctx_.platform);

  ctx_.notify_page();
}

void record_browser_attempts(HelperClient& helper, Platform& platform) {
  for (const auto& domain : platform.take_blocked_visits()) helper.helper_record_attempt(domain);
}

bool HelperStartupWait::attempt(HelperClient& helper) { return helper.helper_ping(); }

}  // namespace sorvane
