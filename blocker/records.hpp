#pragma once
// The blocker's records and their JSON form, shared by blocker.json and the
// command results (same keys, same order, same value forms).

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "blocker/app_error.hpp"
#include "blocker/clock.hpp"

namespace sorvane {

inline constexpr const char* kAlwaysBlockedId = "always-blocked";
inline constexpr const char* kAlwaysBlockedName = "Always Blocked";

/// A JSON value that does not have the form of the record it should hold.
struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// An (hour, minute) pair; any 0-255 value is kept as it is.
struct TimeOfDay {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  auto operator<=>(const TimeOfDay&) const = default;
};

/// A weekly window: days[0] is Monday ... days[6] Sunday; start included, end excluded.
struct Schedule {
  std::array<bool, 7> days{};
  TimeOfDay start_time;
  TimeOfDay end_time;
  bool operator==(const Schedule&) const = default;
};

struct PermanentMode {
  bool operator==(const PermanentMode&) const = default;
};
struct SessionMode {
  bool operator==(const SessionMode&) const = default;
};
struct ScheduledMode {
  Schedule schedule;
  bool operator==(const ScheduledMode&) const = default;
};
using BlockMode = std::variant<PermanentMode, SessionMode, ScheduledMode>;

struct BlockGroup {
  std::string id;
  std::string name;
  std::optional<Schedule> schedule;
  bool session_blocking = false;
  std::optional<std::uint32_t> daily_limit_minutes;
  bool operator==(const BlockGroup&) const = default;
};

struct BlockedSite {
  std::string id;
  std::string domain;
  Instant added_at{};
  BlockMode block_mode = PermanentMode{};
  std::optional<std::string> group_id;
  bool operator==(const BlockedSite&) const = default;
};

/// The content of blocker.json.
struct PersistedState {
  std::uint32_t schema_version = 0;
  bool enabled = true;
  std::vector<BlockGroup> groups;
  std::vector<BlockedSite> sites;
  std::unordered_map<std::string, std::uint64_t> daily_used_seconds;
  std::optional<LocalDate> daily_used_date;
  std::unordered_map<std::string, Instant> group_extra_time;
};

/// The built-in group "Always Blocked".
BlockGroup always_blocked_group();

Json to_json(const Schedule& schedule);
Json to_json(const BlockMode& mode);
Json to_json(const BlockGroup& group);
Json to_json(const BlockedSite& site);
Json to_json(const PersistedState& state);

/// Readers: missing optional fields take their defaults, unknown keys are
/// ignored, anything else of the wrong form throws FormatError.
Schedule schedule_from_json(const Json& json);
BlockMode block_mode_from_json(const Json& json);
BlockGroup group_from_json(const Json& json);
BlockedSite site_from_json(const Json& json);
PersistedState persisted_state_from_json(const Json& json);

/// A random version-4 UUID, lower-case and hyphenated.
std::string new_id();

}  // namespace sorvane
