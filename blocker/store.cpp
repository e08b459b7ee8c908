/*
 * Loads the blocker's state from its file, brings it up to the current form and writes it back.
 * load_store decodes the file, migrates it, drops stale entries and only then fills the
 * BlockerStore. Saving runs the other way, through persisted_state and to_json to an atomic write,
 * and save_pending remembers a failed write for retry_pending_save. No lock is taken here, so
 * callers that share a store must hold its lock.
 */
#include "blocker/store.hpp"

#include <algorithm>

#include "blocker/atomic_file.hpp"
#include "blocker/data_file.hpp"
#include "blocker/timestamps.hpp"

namespace sorvane {

namespace fs = std::filesystem;

// The pointer leads into `groups`, so adding or removing groups can leave it dangling. An unknown
// id gives nullptr.
const BlockGroup* BlockerStore::find_group(const std::string& id) const {
  auto it = std::find_if(groups.begin(), groups.end(), [&](const BlockGroup& g) { return g.id == id; });
  return it == groups.end() ? nullptr : &*it;
}

BlockGroup* BlockerStore::find_group(const std::string& id) {
  // Casting const away is sound because this overload runs on a non-const store.
  return const_cast<BlockGroup*>(std::as_const(*this).find_group(id));
}

namespace {

// Turns both kinds of format failure into an empty result; other exceptions, such as running out
// of memory, pass through.
std::optional<PersistedState> decode_state(const Json& json) {
  try {
    return persisted_state_from_json(json);
  } catch (const Json::exception&) {
    return std::nullopt;
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

// The group is found by its settings, not its name, so several old session sites share one. The
// reference lasts until `groups` next grows; migrate copies the id at once.
BlockGroup& session_group_for(std::vector<BlockGroup>& groups) {
  for (auto& group : groups)
    if (!group.schedule && group.session_blocking) return group;
  groups.push_back({new_id(), "During Focus", std::nullopt, true, std::nullopt});
  return groups.back();
}

BlockGroup& schedule_group_for(std::vector<BlockGroup>& groups, const Schedule& schedule) {
  // A group without a schedule is an empty optional, which never equals a schedule. Two sites with
  // the same window therefore share one group.
  for (auto& group : groups)
    if (group.schedule == schedule) return group;
  groups.push_back({new_id(), schedule_label(schedule), schedule, false, std::nullopt});
  return groups.back();
}

/// Gives every site a group (older files kept the rule on each site) and makes
/// sure the built-in group exists. Returns whether anything changed.
bool migrate(PersistedState& state) {
  bool changed = false;
  for (auto& site : state.sites) {
    // Sites that already have a group are left untouched, which makes a second migration change
    // nothing.
    if (site.group_id) continue;
    if (std::holds_alternative<SessionMode>(site.block_mode)) {
      site.group_id = session_group_for(state.groups).id;
    } else if (auto* scheduled = std::get_if<ScheduledMode>(&site.block_mode)) {
      site.group_id = schedule_group_for(state.groups, scheduled->schedule).id;
    } else {
      continue;  // permanent: the built-in group, below
    }
    // The rule now lives in the group. This must follow the lookup above, since replacing the mode
    // destroys the schedule that `scheduled` points to.
    site.block_mode = PermanentMode{};
    changed = true;
  }
  const bool has_built_in = std::any_of(state.groups.begin(), state.groups.end(),
                                        [](const BlockGroup& g) { return g.id == kAlwaysBlockedId; });
  if (!has_built_in) {
    state.groups.push_back(always_blocked_group());
    changed = true;
  }
  for (auto& site : state.sites) {
    if (site.group_id) continue;
    site.group_id = kAlwaysBlockedId;
    changed = true;
  }
  return changed;
}

bool is_group(const PersistedState& state, const std::string& id) {
  return std::any_of(state.groups.begin(), state.groups.end(), [&](const BlockGroup& g) { return g.id == id; });
}

void drop_stale_usage_and_extra_time(PersistedState& state, LocalDate today, Instant now) {
  // An empty date differs from every day, so counters without a date are cleared as well.
  if (state.daily_used_date != today) state.daily_used_seconds.clear();
  std::erase_if(state.daily_used_seconds, [&](const auto& entry) { return !is_group(state, entry.first); });
  // Extra time that ends exactly at `now` has already run out.
  std::erase_if(state.group_extra_time,
                [&](const auto& entry) { return entry.second <= now || !is_group(state, entry.first); });
}

}  // namespace

BlockerStore load_store(const fs::path& directory, const Clock& clock) {
  const fs::path path = directory / kStateFileName;
  // Usage is counted per local day, while extra time ends at an absolute instant, hence the two
  // readings of the clock.
  const LocalDate today = clock.local_now().date;
  const Instant now = clock.utc_now();

  DataFile<PersistedState> file = read_data_file<PersistedState>(path, clock, decode_state);
  PersistedState state = std::move(file.content).value_or(PersistedState{});  // or the default state

  // Migration goes first: the cleanup drops entries of unknown groups and would lose those of a
  // built-in group not yet added.
  const bool migrated = migrate(state);
  drop_stale_usage_and_extra_time(state, today, now);

  BlockerStore store;
  // Without a path save_store does nothing, so a file marked as not writable is left as it is.
  if (file.writable) store.file_path = path;
  store.enabled = state.enabled;
  store.groups = std::move(state.groups);
  store.sites = std::move(state.sites);
  store.daily_used_seconds = std::move(state.daily_used_seconds);
  // Today's date fits whatever was loaded, as counters from another day are gone by now.
  store.daily_used_date = today;
  store.group_extra_time = std::move(state.group_extra_time);
  // Only a migration causes a write here; dropped stale entries stay in the file until the next
  // save. The store must be filled first, because save_store writes from it.
  if (migrated) save_store(store);
  return store;
}

PersistedState persisted_state(const BlockerStore& store) {
  PersistedState state;
  // The version of the loaded file is not carried into the store; what is written is in this form.
  state.schema_version = 1;
  state.enabled = store.enabled;
  state.groups = store.groups;
  state.sites = store.sites;
  state.daily_used_seconds = store.daily_used_seconds;
  state.daily_used_date = store.daily_used_date;
  state.group_extra_time = store.group_extra_time;
  return state;
}

void save_store(BlockerStore& store) {
  if (!store.file_path) return;
  std::string text;
  try {
    // dump throws when a string is not valid UTF-8; the file and save_pending then stay as they
    // were.
    text = to_json(persisted_state(store)).dump(2);
  } catch (const Json::exception&) {
    return;
  }
  // A failed save keeps the state in memory, to be written by a retry.
  store.save_pending = write_file_atomically(*store.file_path, text).has_value();
}

void retry_pending_save(BlockerStore& store) {
  if (store.save_pending) save_store(store);
}

// Names the groups that migration creates: Monday and Tuesday from 9:00 to 17:00 gives "Mon, Tue
// 9:00–17:00", and all seven days give "Daily 9:00–17:00".
std::string schedule_label(const Schedule& schedule) {
  static constexpr const char* kDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  std::string days;
  if (std::all_of(schedule.days.begin(), schedule.days.end(), [](bool on) { return on; })) {
    days = "Daily";
  } else {
    for (std::size_t i = 0; i < 7; ++i) {
      if (!schedule.days[i]) continue;
      if (!days.empty()) days += ", ";
      days += kDayNames[i];
    }
  }
  return days + " " + std::to_string(schedule.start_time.hour) + ":00\u2013" + std::to_string(schedule.end_time.hour) +
         ":00";
}

}  // namespace sorvane
