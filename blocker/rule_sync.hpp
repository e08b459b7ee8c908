#pragma once
// Pushing the rule list to the helper and recording the outcome in the
// store's status fields.

#include <optional>
#include <string>
#include <vector>

#include "blocker/clock.hpp"
#include "blocker/helper_client.hpp"

namespace sorvane {

class GuardedStore;
struct BlockerStore;

inline constexpr const char* kHelperUnreachable = "helper unreachable";

/// Pushes the rule list. Nothing on success, else the failure text:
/// "helper unreachable" when the ping fails, else the helper's AppError in debug form.
std::optional<std::string> sync_rules(HelperClient& helper, const std::vector<std::string>& domains);

/// Writes a sync outcome into the store's status fields (no lock taken).
void apply_sync_result(BlockerStore& store, const std::optional<std::string>& failure, Instant now);

/// Takes the lock and applies the outcome; does nothing at all on a broken lock.
void record_sync_result(GuardedStore& store, const std::optional<std::string>& failure, const Clock& clock);

}  // namespace sorvane
