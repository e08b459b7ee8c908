#pragma once
// What is blocked: domain normalisation, the domains blocked now, daily
// allowance accounting and the usage day. Pure: callers hold the store lock
// and save what these change.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blocker/active_block.hpp"
#include "blocker/clock.hpp"
#include "blocker/store.hpp"

namespace sorvane {

/// The stored form of what the user typed, or nothing when it is not an
/// acceptable host name.
std::optional<std::string> normalize_domain(std::string_view input);

/// Whether the weekly window is open at `now` (only the current weekday's flag counts).
bool schedule_open(const Schedule& schedule, const LocalNow& now);

/// The sites blocked now, in site order, each with its group and why: the
/// one place that decides what is blocked.
std::vector<ActiveBlock> active_blocks(const BlockerStore& store, const Clock& clock);

/// The domains of active_blocks, in the same order.
std::vector<std::string> active_domains(const BlockerStore& store, const Clock& clock);
std::vector<std::string> domains_of(const std::vector<ActiveBlock>& blocks);

/// What one call of record_usage did.
struct UsageCharge {
  std::vector<std::string> ran_out;  // ids of the groups whose allowance ran out, in group order
  bool changed = false;              // a usage value changed: the caller saves the store
};

/// Charges `elapsed_seconds` to each limited group with a site matching one of
/// `browsing`. Does not save.
UsageCharge record_usage(BlockerStore& store, const std::vector<std::string>& browsing, std::uint64_t elapsed_seconds);

/// Whether `reported` is `site_domain` or one of its subdomains (byte for byte).
bool domain_matches(std::string_view reported, std::string_view site_domain);

std::uint64_t used_seconds(const BlockerStore& store, const std::string& group_id);

/// Starts a new usage day when the local date has moved forward. Does not save.
void roll_daily_usage(BlockerStore& store, const Clock& clock);

}  // namespace sorvane
