#pragma once
// The blocker commands as plain functions: each locks the store, checks,
// changes, computes the rule list, saves and unlocks, then takes its helper
// step. Results are the JSON the page receives.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "blocker/app_error.hpp"
#include "blocker/clock.hpp"
#include "blocker/guarded_store.hpp"
#include "blocker/helper_client.hpp"
#include "blocker/install_state.hpp"
#include "blocker/platform.hpp"
#include "blocker/records.hpp"

namespace sorvane {

/// What the commands work with. `spawn` starts a task nobody waits for;
/// `sleep` waits between helper pings after an installation.
struct BlockerContext {
  GuardedStore& store;
  HelperClient& helper;
  Platform& platform;
  const Clock& clock;
  std::function<void(std::function<void()>)> spawn;
  std::function<void(std::chrono::milliseconds)> sleep;
};

/// A group's settings as the page sends them.
struct GroupSettings {
  std::string name;
  std::optional<Schedule> schedule;
  bool session_blocking = false;
  std::optional<std::uint32_t> daily_limit_minutes;
};

inline constexpr std::size_t kMaxBlockedSites = 1000;
/// Far beyond any name a user types; keeps a pasted megabyte out of every save.
inline constexpr std::size_t kMaxGroupNameCharacters = 200;

// Sites.
Result<Json> add_blocked_site(BlockerContext& ctx, const std::string& domain,
                              const std::optional<std::string>& block_mode);
Result<Json> add_site_to_group(BlockerContext& ctx, const std::string& domain, const std::string& group_id);
Result<Json> remove_blocked_site(BlockerContext& ctx, const std::string& id);
Result<Json> set_site_block_mode(BlockerContext& ctx, const std::string& id, const std::string& mode);
Result<Json> set_site_schedule(BlockerContext& ctx, const std::string& id, const Schedule& schedule);
Result<Json> list_blocked_sites(BlockerContext& ctx);

// Groups and allowances.
Result<Json> add_block_group(BlockerContext& ctx, const GroupSettings& settings);
Result<Json> update_block_group(BlockerContext& ctx, const std::string& id, const GroupSettings& settings);
Result<Json> remove_block_group(BlockerContext& ctx, const std::string& id);
Result<Json> list_block_groups(BlockerContext& ctx);
Result<Json> use_group_allowance(BlockerContext& ctx, const std::string& group_id, std::uint32_t minutes);
Result<Json> get_allowance_status(BlockerContext& ctx, const std::string& group_id);
Result<Json> list_group_time_usage(BlockerContext& ctx);

// Switch, session and status.
Result<Json> set_blocker_enabled(BlockerContext& ctx, bool enabled);
Result<Json> start_session_blocking(BlockerContext& ctx);
Result<Json> stop_session_blocking(BlockerContext& ctx);
Result<Json> get_blocker_status(BlockerContext& ctx);
Result<Json> get_blocked_attempts(BlockerContext& ctx);
Result<Json> clear_blocked_attempts(BlockerContext& ctx);

// Helper lifecycle, tracking diagnosis and tabs.
Result<Json> ensure_blocker_helper(BlockerContext& ctx, InstallState& install);
Result<Json> uninstall_blocker_helper(BlockerContext& ctx);
Result<Json> diagnose_tracking(BlockerContext& ctx);
Result<Json> close_browser_tabs_for_group(BlockerContext& ctx, const std::string& group_id);

}  // namespace sorvane
