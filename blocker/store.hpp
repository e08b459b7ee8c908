#pragma once
// The blocker's whole state in memory, and blocker.json: the load (with the
// migration of older files and the built-in group) and the atomic save.

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "blocker/clock.hpp"
#include "blocker/records.hpp"

namespace sorvane {

inline constexpr const char* kStateFileName = "blocker.json";

struct BlockerStore {
  std::optional<std::filesystem::path> file_path;  // no path: saving does nothing
  bool enabled = true;
  std::vector<BlockGroup> groups;
  std::vector<BlockedSite> sites;
  std::unordered_map<std::string, std::uint64_t> daily_used_seconds;
  LocalDate daily_used_date{};
  std::unordered_map<std::string, Instant> group_extra_time;

  // Runtime status, never persisted.
  bool session_active = false;
  std::optional<Instant> last_sync_at;
  std::optional<std::string> last_sync_error;
  bool tracking_ok = false;
  std::optional<std::string> tracking_error;
  std::optional<std::string> last_active_domain;
  // A save failed (read-only or full disk): the state in memory is newer than
  // the file until a later save succeeds.
  bool save_pending = false;

  const BlockGroup* find_group(const std::string& id) const;
  BlockGroup* find_group(const std::string& id);
};

/// Loads blocker.json from `directory`. A missing file gives the default state
/// (saved at once). A file that exists but cannot be read or parsed is renamed
/// to blocker.json.corrupt-<UTC time> and the default state is saved; if it
/// cannot be set aside, the store runs without a file so that it is never
/// overwritten.
BlockerStore load_store(const std::filesystem::path& directory, const Clock& clock);

/// Writes the persisted fields as two-space indented JSON through a temporary
/// file in the same directory, flushed and renamed over blocker.json. Failures
/// are silent: the state in memory stays, the save is marked pending, and the
/// next save (or retry_pending_save) writes all of it.
void save_store(BlockerStore& store);

/// Saves again when an earlier save failed; the tracking tick calls it each
/// round and the store's owner once more when the program ends.
void retry_pending_save(BlockerStore& store);

/// The persisted part of the store, as blocker.json holds it.
PersistedState persisted_state(const BlockerStore& store);

/// The name of the label rule for a group made from a scheduled site,
/// e.g. "Mon, Tue, Wed, Thu, Fri 9:00–17:00" or "Daily 22:00–6:00".
std::string schedule_label(const Schedule& schedule);

}  // namespace sorvane
