/*
 * Sends the rule list and stores the outcome in two separate steps, so that the wait for the
 * helper happens outside the store lock. The caller carries the failure text from sync_rules to
 * one of the two recording functions.
 */
#include "blocker/rule_sync.hpp"

#include "blocker/guarded_store.hpp"

namespace sorvane {

std::optional<std::string> sync_rules(HelperClient& helper, const std::vector<std::string>& domains) {
  // Pinging first gives an unreachable helper one fixed text, whatever error the transport
  // reported.
  if (!helper.helper_ping()) return std::string(kHelperUnreachable);
  if (auto error = helper.helper_set_rules(domains, !domains.empty())) return error->debug();
  return std::nullopt;
}

void apply_sync_result(BlockerStore& store, const std::optional<std::string>& failure, Instant now) {
  if (failure) {
    store.last_sync_error = *failure;
  } else {
    // Success also clears the old error; a failure keeps this instant.
    store.last_sync_at = now;
    store.last_sync_error.reset();
  }
}

void record_sync_result(GuardedStore& store, const std::optional<std::string>& failure, const Clock& clock) {
  store.with_lock([&](BlockerStore& state) { apply_sync_result(state, failure, clock.utc_now()); });
}

}  // namespace sorvane
