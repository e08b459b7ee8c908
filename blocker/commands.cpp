/*
 * Carries out the page's commands on the blocker store. A changing command edits the store inside
 * locked(), where the active blocks and the rule list are computed from the edited state. then()
 * afterwards hands the rules to the helper and the blocks to the browsers, with the lock already
 * released, and an error from the locked part ends the command before either is told. The helper
 * step is push_if_reachable, which drops the outcome, or sync_and_record, which passes it on to be
 * recorded. Commands that must report a helper failure to the page spell these steps out
 * themselves.
 */
#include "blocker/commands.hpp"

#include <algorithm>

#include "blocker/blocking.hpp"
#include "blocker/rule_sync.hpp"
#include "blocker/timestamps.hpp"
#include "contract/contract.hpp"

namespace sorvane {

namespace {

using DomainList = std::vector<std::string>;

AppError lock_poisoned() { return AppError::internal("blocker lock poisoned"); }

/// A change made under the lock: the command's result and what is blocked
/// now (with the helper's rule list), computed before unlocking.
struct Change {
  // JSON for the page; null when success is all there is to report.
  Json result;
  std::vector<ActiveBlock> blocks;
  DomainList rules;
};

// Derives the rules from the blocks instead of asking the store twice, so that the helper and the
// browsers are given the same sites in the same order. Call it with the lock held and after the
// last edit, because it reads the store as it stands.
Change change_of(BlockerContext& ctx, const BlockerStore& store, Json result) {
  std::vector<ActiveBlock> blocks = active_blocks(store, ctx.clock);
  DomainList rules = domains_of(blocks);
  return {std::move(result), std::move(blocks), std::move(rules)};
}

/// Runs `work` (giving Result<T>) under the store lock; a broken lock gives
/// InternalError "blocker lock poisoned".
template <typename T, typename Work>
Result<T> locked(BlockerContext& ctx, Work&& work) {
  // An empty outcome means the lock failed. An error returned by `work` arrives inside the outcome
  // instead and is passed on unchanged.
  auto outcome = ctx.store.with_lock([&](BlockerStore& store) -> Result<T> { return work(store); });
  if (!outcome) return lock_poisoned();
  return std::move(*outcome);
}

/// The rule list and the save: the end of every change.
Change finish_change(BlockerContext& ctx, BlockerStore& store, Json result) {
  // Belongs after the last edit of a command: anything changed later would be absent from both the
  // rule list and the saved file.
  Change change = change_of(ctx, store, std::move(result));
  save_store(store);
  return change;
}

// Sends nothing when the helper does not answer the ping, and the command succeeds either way. The
// flag is false exactly when the list is empty.
void push_if_reachable(BlockerContext& ctx, const DomainList& rules) {
  if (ctx.helper.helper_ping()) ctx.helper.helper_set_rules(rules, !rules.empty());
}

// The outcome of the sync goes to the record and not to the caller, so a command using this step
// succeeds even when the helper could not be updated.
void sync_and_record(BlockerContext& ctx, const DomainList& rules) {
  record_sync_result(ctx.store, sync_rules(ctx.helper, rules), ctx.clock);
}

/// Runs the helper step after a successful change, shows the browsers what is
/// blocked now, and gives the command's result.
template <typename Step>
Result<Json> then(BlockerContext& ctx, Result<Change> change, Step step) {
  // Returning before the step leaves the helper and the browsers with what they had, which matches
  // a store that the failed command did not save.
  if (auto* error = std::get_if<AppError>(&change)) return *error;
  auto& done = std::get<Change>(change);
  // `change` is complete when it gets here, so the lock is free and a slow helper does not keep
  // other commands waiting for the store.
  step(ctx, done.rules);
  ctx.platform.show_blocks(done.blocks);
  return std::move(done.result);
}

// Expects a domain that normalize_domain has already accepted; it checks nothing itself. The site
// starts as permanent, whichever group it joins.
BlockedSite new_site(BlockerContext& ctx, std::string domain, std::string group_id) {
  return {new_id(), std::move(domain), ctx.clock.utc_now(), PermanentMode{}, std::move(group_id)};
}

// Looks through the sites of all groups, so a domain can belong to one group at a time. The
// comparison is exact and relies on both sides being in stored form: with example.com listed,
// news.example.com still counts as new.
bool has_domain(const BlockerStore& store, const std::string& domain) {
  return std::any_of(store.sites.begin(), store.sites.end(), [&](const BlockedSite& s) { return s.domain == domain; });
}

// The pointer leads into store.sites: use it under the same lock and before adding or erasing
// sites, which can move the elements. Null means that no site has this id.
BlockedSite* find_site(BlockerStore& store, const std::string& id) {
  auto it = std::find_if(store.sites.begin(), store.sites.end(), [&](const BlockedSite& s) { return s.id == id; });
  return it == store.sites.end() ? nullptr : &*it;
}

Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json nullable_instant(const std::optional<Instant>& instant) {
  return instant ? Json(format_instant(*instant, UtcSuffix::PlusZero)) : Json(nullptr);
}

// Callers run roll_daily_usage first, so that the figures belong to the current usage day.
Json allowance_record(const BlockerStore& store, const BlockGroup& group) {
  const std::uint64_t used = used_seconds(store, group.id);
  auto extra_time = store.group_extra_time.find(group.id);
  Json out = Json::object();
  // Whole minutes, rounded down: 119 seconds give 1. The exact value follows in used_seconds.
  out["used"] = used / 60;
  out["used_seconds"] = used;
  out["total"] = group.daily_limit_minutes ? Json(*group.daily_limit_minutes) : Json(nullptr);
  // Null without an entry for the group; a stored end time is given as it stands, past or not.
  out["bypass_expires_at"] = nullable_instant(
      extra_time == store.group_extra_time.end() ? std::nullopt : std::optional<Instant>(extra_time->second));
  return out;
}

// Counts the bytes that begin a UTF-8 character by skipping continuation bytes, which have the
// form 10xxxxxx. For C3 A9, one accented letter, C3 & 0xC0 is 0xC0 and counts, while A9 & 0xC0 is
// 0x80 and does not, giving 1.
std::size_t characters_in(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The limit is in characters, not bytes: 200 two-byte letters pass although they take 400 bytes,
// and a 201st character is refused.
std::optional<AppError> name_too_long(const GroupSettings& settings) {
  if (characters_in(settings.name) <= kMaxGroupNameCharacters) return std::nullopt;
  return AppError::blocker("Group name is too long (at most " + std::to_string(kMaxGroupNameCharacters) +
                           " characters)");
}

// Fills every field from the settings, so in an update a schedule or daily limit that the page
// leaves out is removed, not kept.
BlockGroup group_from_settings(std::string id, const GroupSettings& settings) {
  return {std::move(id), settings.name, settings.schedule, settings.session_blocking, settings.daily_limit_minutes};
}

// Includes sites that are not blocked at the moment; an unknown group simply gives an empty list.
std::vector<std::string> domains_of_group(const BlockerStore& store, const std::string& group_id) {
  std::vector<std::string> domains;
  for (const auto& site : store.sites)
    if (site.group_id == group_id) domains.push_back(site.domain);
  return domains;
}

// Without a message the key is left out altogether, not set to null.
Json install_result(const char* status, const std::optional<std::string>& message = std::nullopt) {
  Json out = Json::object();
  out["status"] = status;
  if (message) out["message"] = *message;
  return out;
}

}  // namespace

// ---- Sites ----------------------------------------------------------------

Result<Json> add_blocked_site(BlockerContext& ctx, const std::string& domain, const std::optional<std::string>&) {
  // The mode the page asks for has no effect: new sites go to the built-in group.
  const auto normalized = normalize_domain(domain);
  // The error carries the text as typed, since there is no normalised form to show.
  if (!normalized) return AppError::invalid_domain(domain);
  return then(ctx,
              locked<Change>(ctx,
                             [&](BlockerStore& store) -> Result<Change> {
                               // Moves to the current usage day first, so that the rule list and
                               // the save below do not work with an earlier day's usage.
                               roll_daily_usage(store, ctx.clock);
                               // Tested before the size limit, so a domain that is already listed
                               // gets this answer even when the list is full.
                               if (has_domain(store, *normalized))
                                 return AppError::blocker(*normalized + " is already in the list");
                               // With 999 sites stored one more fits; with 1000 the next is
                               // refused.
                               if (store.sites.size() >= kMaxBlockedSites)
                                 return AppError::blocker("maximum 1000 domains allowed");
                               store.sites.push_back(new_site(ctx, *normalized, kAlwaysBlockedId));
                               return finish_change(ctx, store, to_json(store.sites.back()));
                             }),
              push_if_reachable);
}

Result<Json> add_site_to_group(BlockerContext& ctx, const std::string& domain, const std::string& group_id) {
  const auto normalized = normalize_domain(domain);
  if (!normalized) return AppError::invalid_domain(domain);
  return then(ctx,
              locked<Change>(ctx,
                             [&](BlockerStore& store) -> Result<Change> {
                               roll_daily_usage(store, ctx.clock);
                               // A site must refer to an existing group, so an unknown id is
                               // refused before anything is changed.
                               if (!store.find_group(group_id)) return AppError::blocker("Group not found");
                               if (has_domain(store, *normalized)) return AppError::blocker("Site already exists");
                               store.sites.push_back(new_site(ctx, *normalized, group_id));
                               // Adding a site to a group also switches the blocker on. This has
                               // to precede finish_change, so that the rule list and the saved
                               // file reflect it.
                               store.enabled = true;
                               return finish_change(ctx, store, to_json(store.sites.back()));
                             }),
              sync_and_record);
}

Result<Json> remove_blocked_site(BlockerContext& ctx, const std::string& id) {
  return then(ctx,
              locked<Change>(ctx,
                             [&](BlockerStore& store) -> Result<Change> {
                               roll_daily_usage(store, ctx.clock);
                               // Nothing erased means that the id is unknown; the early return
                               // then skips the save and the helper step.
                               if (std::erase_if(store.sites, [&](const BlockedSite& s) { return s.id == id; }) == 0)
                                 return AppError::blocker("site not found");
                               return finish_change(ctx, store, nullptr);
                             }),
              push_if_reachable);
}

Result<Json> set_site_block_mode(BlockerContext& ctx, const std::string& id, const std::string& mode) {
  // Every text other than "session" selects the permanent mode. A schedule comes through
  // set_site_schedule, because it needs its times along with it.
  const BlockMode new_mode = mode == "session" ? BlockMode{SessionMode{}} : BlockMode{PermanentMode{}};
  return then(ctx,
              locked<Change>(ctx,
                             [&](BlockerStore& store) -> Result<Change> {
                               BlockedSite* site = find_site(store, id);
                               if (!site) return AppError::blocker("site not found");
                               site->block_mode = new_mode;
                               return finish_change(ctx, store, nullptr);
                             }),
              push_if_reachable);
}

Result<Json> set_site_schedule(BlockerContext& ctx, const std::string& id, const Schedule& schedule) {
  return then(ctx,
              locked<Change>(ctx,
                             [&](BlockerStore& store) -> Result<Change> {
                               BlockedSite* site = find_site(store, id);
                               if (!site) return AppError::blocker("site not found");
                               // Replaces the whole mode, so a site that was permanent or bound to
                               // the session no longer is.
                               site->block_mode = ScheduledMode{schedule};
                               return finish_change(ctx, store, nullptr);
                             }),
              push_if_reachable);
}

Result<Json> list_blocked_sites(BlockerContext& ctx) {
  return locked<Json>(ctx, [](BlockerStore& store) -> Result<Json> {
    Json out = Json::array();
    for (const auto& site : store.sites) out.push_back(to_json(site));
    return out;
  });
}

// ---- Groups and allowances -------------------------------------------------

Result<Json> add_block_group(BlockerContext& ctx, const GroupSettings& settings) {
  if (auto too_long = name_too_long(settings)) return *too_long;
  return then(ctx,
              locked<Change>(ctx,
                             [&](BlockerStore& store) -> Result<Change> {
                               // Names are not compared with those of other groups: two groups may
                               // share one, and the new id tells them apart.
                               store.groups.push_back(group_from_settings(new_id(), settings));
                               return finish_change(ctx, store, to_json(store.groups.back()));
                             }),
              sync_and_record);
}

Result<Json> update_block_group(BlockerContext& ctx, const std::string& id, const GroupSettings& settings) {
  if (id == kAlwaysBlockedId) return AppError::blocker("Cannot edit the always-blocked group");
  if (auto too_long = name_too_long(settings)) return *too_long;
  return then(ctx,
              locked<Change>(ctx,
                             [&](BlockerStore& store) -> Result<Change> {
                               // The entry is overwritten in place under the same id, so its
                               // sites, used seconds and extra time, which are all keyed by that
                               // id, stay attached to it.
                               BlockGroup* group = store.find_group(id);
                               if (!group) return AppError::blocker("Group not found");
                               *group = group_from_settings(id, settings);
                               return finish_change(ctx, store, nullptr);
                             }),
              sync_and_record);
}

Result<Json> remove_block_group(BlockerContext& ctx, const std::string& id) {
  if (id == kAlwaysBlockedId) return AppError::blocker("Cannot delete the always-blocked group");
  return then(ctx,
              locked<Change>(ctx,
                             [&](BlockerStore& store) -> Result<Change> {
                               // Removes everything keyed by the group along with it. Sites left
                               // behind would refer to a missing group, and has_domain would go on
                               // refusing their domains elsewhere. An id that matches nothing
                               // erases nothing, and the command still succeeds.
                               std::erase_if(store.groups, [&](const BlockGroup& g) { return g.id == id; });
                               std::erase_if(store.sites, [&](const BlockedSite& s) { return s.group_id == id; });
                               store.daily_used_seconds.erase(id);
                               store.group_extra_time.erase(id);
                               return finish_change(ctx, store, nullptr);
                             }),
              sync_and_record);
}

Result<Json> list_block_groups(BlockerContext& ctx) {
  return locked<Json>(ctx, [](BlockerStore& store) -> Result<Json> {
    Json out = Json::array();
    for (const auto& group : store.groups) out.push_back(to_json(group));
    return out;
  });
}

Result<Json> use_group_allowance(BlockerContext& ctx, const std::string& group_id, std::uint32_t minutes) {
  return then(ctx,
              locked<Change>(ctx,
                             [&](BlockerStore& store) -> Result<Change> {
                               roll_daily_usage(store, ctx.clock);
                               const BlockGroup* group = store.find_group(group_id);
                               if (!group) return AppError::blocker("Group not found");
                               if (!group->daily_limit_minutes) return AppError::blocker("Group has no daily limit");
                               // Both ends are allowed: 1 and 480 minutes pass, 0 and 481 do not.
                               if (minutes < 1 || minutes > 480)
                                 return AppError::blocker("Bypass duration must be 1\u2013480 minutes");
                               // A new grant replaces a running one and is not added to it: 30
                               // minutes taken at 10:00 and 15 more at 10:10 end at 10:25, not at
                               // 10:45.
                               store.group_extra_time[group_id] = ctx.clock.utc_now() + std::chrono::minutes{minutes};
                               return finish_change(ctx, store, allowance_record(store, *group));
                             }),
              sync_and_record);
}

Result<Json> get_allowance_status(BlockerContext& ctx, const std::string& group_id) {
  return locked<Json>(ctx, [&](BlockerStore& store) -> Result<Json> {
    // Without this, the first query after midnight would still show the previous day's usage.
    roll_daily_usage(store, ctx.clock);
    const BlockGroup* group = store.find_group(group_id);
    if (!group) return AppError::blocker("Group not found");
    return allowance_record(store, *group);
  });
}

Result<Json> list_group_time_usage(BlockerContext& ctx) {
  return locked<Json>(ctx, [&](BlockerStore& store) -> Result<Json> {
    roll_daily_usage(store, ctx.clock);
    Json out = Json::array();
    for (const auto& group : store.groups) {
      const std::uint64_t used = used_seconds(store, group.id);
      // Groups with no usage today are left out, even when they have a limit. One with 59 seconds
      // is listed, with 0 minutes used.
      if (used == 0) continue;
      Json record = Json::object();
      record["group_id"] = group.id;
      record["group_name"] = group.name;
      record["minutes_used"] = used / 60;
      record["minutes_total"] = group.daily_limit_minutes ? Json(*group.daily_limit_minutes) : Json(nullptr);
      out.push_back(std::move(record));
    }
    return out;
  });
}

// ---- Switch, session and status -------------------------------------------

Result<Json> set_blocker_enabled(BlockerContext& ctx, bool enabled) {
  // Does not go through then(), because here a helper failure is the command's answer. By that
  // time the switch is saved and the browsers are informed, so an error from the helper does not
  // mean that the setting stayed as it was.
  auto change = locked<Change>(ctx, [&](BlockerStore& store) -> Result<Change> {
    store.enabled = enabled;
    return finish_change(ctx, store, nullptr);
  });
  if (auto* error = std::get_if<AppError>(&change)) return *error;
  const Change& done = std::get<Change>(change);
  ctx.platform.show_blocks(done.blocks);
  if (auto error = ctx.helper.helper_set_rules(done.rules, !done.rules.empty())) return *error;
  return Json(nullptr);
}

Result<Json> start_session_blocking(BlockerContext& ctx) {
  auto started = locked<Change>(ctx, [&](BlockerStore& store) -> Result<Change> {
    store.session_active = true;
    return change_of(ctx, store, nullptr);  // session_active is not persisted: no save
  });
  if (auto* error = std::get_if<AppError>(&started)) return *error;
  const Change& done = std::get<Change>(started);

  // The browsers switch the session's open tabs to their block page.
  ctx.platform.show_blocks(done.blocks);
  // The helper is called between two separate locks, so the store may have changed by the time the
  // outcome is applied.
  const auto failure = sync_rules(ctx.helper, done.rules);
  // Recorded before the failure is returned, so that last_sync_error is up to date whichever way
  // the command ends. session_active stays true after a failed sync.
  const bool recorded =
      ctx.store.with_lock([&](BlockerStore& store) { apply_sync_result(store, failure, ctx.clock.utc_now()); });
  if (!recorded) return lock_poisoned();
  if (failure) return AppError::blocker(*failure);
  return Json(nullptr);
}

Result<Json> stop_session_blocking(BlockerContext& ctx) {
  return then(ctx,
              locked<Change>(ctx,
                             [&](BlockerStore& store) -> Result<Change> {
                               store.session_active = false;
                               // The list is computed anew and not emptied, so sites blocked for
                               // another reason than the session remain in it.
                               return change_of(ctx, store, nullptr);  // not persisted: no save
                             }),
              push_if_reachable);
}

Result<Json> get_blocker_status(BlockerContext& ctx) {
  // Pinged before locking, so that waiting for the helper does not hold up the store.
  const bool helper_ready = ctx.helper.helper_ping();
  return locked<Json>(ctx, [&](BlockerStore& store) -> Result<Json> {
    Json out = Json::object();
    out["helper_ready"] = helper_ready;
    out["enabled"] = store.enabled;
    out["session_active"] = store.session_active;
    out["site_count"] = store.sites.size();
    // Counts what is blocked at this moment, whereas site_count covers all stored sites.
    out["active_domain_count"] = active_domains(store, ctx.clock).size();
    out["last_sync_at"] = nullable_instant(store.last_sync_at);
    out["last_sync_error"] = nullable(store.last_sync_error);
    out["tracking_ok"] = store.tracking_ok;
    out["tracking_error"] = nullable(store.tracking_error);
    out["last_active_domain"] = nullable(store.last_active_domain);
    return out;
  });
}

// The attempts are kept by the helper, so the store and its lock are not involved.
Result<Json> get_blocked_attempts(BlockerContext& ctx) { return ctx.helper.helper_blocked_attempts(); }

Result<Json> clear_blocked_attempts(BlockerContext& ctx) {
  if (auto error = ctx.helper.helper_clear_attempts()) return *error;
  return Json(nullptr);
}

// ---- Helper lifecycle, tracking diagnosis and tabs -------------------------

namespace {

// A freshly started helper answers within a second; ten seconds covers a slow start.
constexpr int kPingsAfterInstall = 20;
constexpr std::chrono::milliseconds kPingGap{500};

// Twenty pings have 19 gaps of 500 ms between them, so giving up takes 9.5 seconds plus the time
// of the pings. The first ping goes out at once, and no wait follows the last.
bool helper_came_up(BlockerContext& ctx) {
  for (int attempt = 0; attempt < kPingsAfterInstall; ++attempt) {
    if (attempt > 0) ctx.sleep(kPingGap);
    if (ctx.helper.helper_ping()) return true;
  }
  return false;
}

}  // namespace

Result<Json> ensure_blocker_helper(BlockerContext& ctx, InstallState& install) {
  // A helper that answers needs nothing, and asking costs no cooldown.
  if (ctx.helper.helper_ping()) return install_result("AlreadyRunning");
  // Uses the monotonic clock, so that setting the system time neither shortens nor stretches the
  // cooldown. The attempt is claimed before the installation starts, so a failed one has been
  // claimed too.
  if (!install.claim_attempt(ctx.clock.monotonic_now()))
    return AppError::blocker("helper installation is on cooldown, please wait a moment");
  // A failed installation is a normal result with status "Failed" and a message, while the
  // cooldown and a broken lock are reported as errors.
  if (auto failure = ctx.platform.install_helper()) return install_result("Failed", *failure);
  if (!helper_came_up(ctx))
    return install_result("Failed",
                          "Helper installed but did not start \u2014 check " + std::string(contract::kHelperLogFile));

  auto rules = locked<DomainList>(ctx, [&](BlockerStore& store) -> Result<DomainList> {
    // Installing the helper also switches the blocker on. This comes before active_domains, so
    // that the first list for the new helper is computed with the switch on.
    if (!store.enabled) {
      store.enabled = true;
      save_store(store);
    }
    return active_domains(store, ctx.clock);
  });
  if (auto* error = std::get_if<AppError>(&rules)) return *error;
  const DomainList& list = std::get<DomainList>(rules);
  ctx.helper.helper_set_rules(list, !list.empty());
  return install_result("JustInstalled");
}

Result<Json> uninstall_blocker_helper(BlockerContext& ctx) {
  // Leaves the store alone: the sites, the groups and the switch keep their values.
  if (auto failure = ctx.platform.uninstall_helper()) return install_result("Failed", *failure);
  return install_result("Uninstalled");
}

Result<Json> diagnose_tracking(BlockerContext& ctx) {
  // The probe runs before the lock is taken, since it concerns the browser and needs nothing from
  // the store.
  const ProbeReport probe = ctx.platform.probe_active_domain();
  return locked<Json>(ctx, [&](BlockerStore& store) -> Result<Json> {
    std::optional<std::string> matched;
    std::size_t limited = 0;
    for (const auto& group : store.groups) {
      if (!group.daily_limit_minutes) continue;
      // Counted before the check below, so the total includes the limited groups that come after a
      // match.
      ++limited;
      // The first limited group in stored order that matches gives the name; without a probed
      // domain only the counting goes on.
      if (matched || !probe.active_domain) continue;
      const bool match = std::any_of(store.sites.begin(), store.sites.end(), [&](const BlockedSite& site) {
        return site.group_id == group.id && domain_matches(*probe.active_domain, site.domain);
      });
      if (match) matched = group.name;
    }
    Json out = Json::object();
    out["domain"] = nullable(probe.active_domain);
    out["error"] = nullable(probe.error);
    out["matched_group_name"] = nullable(matched);
    out["allowance_group_count"] = limited;
    return out;
  });
}

Result<Json> close_browser_tabs_for_group(BlockerContext& ctx, const std::string& group_id) {
  // The lock covers only the copying of the domains; the browsers are dealt with after it is
  // released.
  auto domains = locked<DomainList>(
      ctx, [&](BlockerStore& store) -> Result<DomainList> { return domains_of_group(store, group_id); });
  if (auto* error = std::get_if<AppError>(&domains)) return *error;
  return Json(ctx.platform.close_browser_tabs(std::get<DomainList>(domains)));
}

}  // namespace sorvane
