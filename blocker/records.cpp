/*
 * Converts the blocker's records to and from JSON. The to_json overloads nest from the whole state
 * down to a schedule, and the readers mirror them, so a key changed on one side must change on the
 * other. The readers fetch members with required or optional_member, check them with the as_
 * functions and throw FormatError at the first mismatch. Nothing here catches it, so one bad site
 * or group rejects the whole state.
 */
#include "blocker/records.hpp"

#include <glib.h>

#include <limits>

#include "blocker/timestamps.hpp"

namespace sorvane {

namespace {

// The reference points into `object`, which must outlive it. A null member counts as present here
// and is left for the type check that follows.
const Json& required(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) throw FormatError(std::string("missing field `") + key + "`");
  return *it;
}

/// The member, or nullptr when it is missing or null.
const Json* optional_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

void expect_object(const Json& json, const char* what) {
  if (!json.is_object()) throw FormatError(std::string("expected ") + what + " object");
}

std::string as_string(const Json& json, const char* key) {
  if (!json.is_string()) throw FormatError(std::string("`") + key + "` must be a string");
  return json.get<std::string>();
}

bool as_bool(const Json& json, const char* key) {
  if (!json.is_boolean()) throw FormatError(std::string("`") + key + "` must be a boolean");
  return json.get<bool>();
}

// Gives an integer from 0 to `max`, so callers that pass the limit of a narrower type can cast the
// result without loss. A number with a fraction part, even 5.0, is not an integer to the JSON
// library and is refused.
std::uint64_t as_unsigned(const Json& json, const char* key, std::uint64_t max) {
  if (!json.is_number_integer()) throw FormatError(std::string("`") + key + "` must be an integer");
  // The library keeps signed and unsigned integers apart. Reading the unsigned kind as 64-bit
  // unsigned preserves values beyond the signed range; the signed kind needs the test against zero
  // before its cast, or -1 would turn into a huge number.
  if (json.is_number_unsigned()) {
    const auto value = json.get<std::uint64_t>();
    if (value <= max) return value;
  } else if (json.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(json.get<std::int64_t>()) <= max) {
    return static_cast<std::uint64_t>(json.get<std::int64_t>());
  }
  throw FormatError(std::string("`") + key + "` is out of range");
}

Instant as_instant(const Json& json, const char* key) {
  const auto instant = parse_instant(as_string(json, key));
  if (!instant) throw FormatError(std::string("`") + key + "` is not an RFC 3339 time");
  return *instant;
}

TimeOfDay time_of_day_from_json(const Json& json, const char* key) {
  // The size test comes first because the indexing below does not check its bounds.
  if (!json.is_array() || json.size() != 2) throw FormatError(std::string("`") + key + "` must be [hour, minute]");
  // The limit of 255 makes [256, 0] an error; the bare cast would wrap it to hour 0.
  return {static_cast<std::uint8_t>(as_unsigned(json[0], key, 255)),
          static_cast<std::uint8_t>(as_unsigned(json[1], key, 255))};
}

Json time_of_day_to_json(TimeOfDay time) { return Json::array({time.hour, time.minute}); }

}  // namespace

// A group with no schedule, no session blocking and no daily limit. The fixed id is what migration
// looks for to tell whether the group exists.
BlockGroup always_blocked_group() { return {kAlwaysBlockedId, kAlwaysBlockedName, std::nullopt, false, std::nullopt}; }

Json to_json(const Schedule& schedule) {
  Json out = Json::object();
  out["days"] = Json::array();
  for (bool day : schedule.days) out["days"].push_back(day);
  out["start_time"] = time_of_day_to_json(schedule.start_time);
  out["end_time"] = time_of_day_to_json(schedule.end_time);
  return out;
}

Json to_json(const BlockMode& mode) {
  Json out = Json::object();
  if (std::holds_alternative<PermanentMode>(mode)) {
    out["mode"] = "permanent";
  } else if (std::holds_alternative<SessionMode>(mode)) {
    out["mode"] = "session";
  } else {
    out["mode"] = "scheduled";
    // Only this mode carries a schedule, and block_mode_from_json demands the key for it.
    out["schedule"] = to_json(std::get<ScheduledMode>(mode).schedule);
  }
  return out;
}

Json to_json(const BlockGroup& group) {
  Json out = Json::object();
  out["id"] = group.id;
  out["name"] = group.name;
  // An empty optional is written as null, so the key stays in the output; optional_member turns
  // the null back into an empty optional.
  out["schedule"] = group.schedule ? to_json(*group.schedule) : Json(nullptr);
  out["session_blocking"] = group.session_blocking;
  out["daily_limit_minutes"] = group.daily_limit_minutes ? Json(*group.daily_limit_minutes) : Json(nullptr);
  return out;
}

Json to_json(const BlockedSite& site) {
  Json out = Json::object();
  out["id"] = site.id;
  out["domain"] = site.domain;
  out["added_at"] = format_instant(site.added_at, UtcSuffix::Z);
  out["block_mode"] = to_json(site.block_mode);
  out["group_id"] = site.group_id ? Json(*site.group_id) : Json(nullptr);
  return out;
}

Json to_json(const PersistedState& state) {
  Json out = Json::object();
  out["schema_version"] = state.schema_version;
  out["enabled"] = state.enabled;
  out["groups"] = Json::array();
  for (const auto& group : state.groups) out["groups"].push_back(to_json(group));
  out["sites"] = Json::array();
  for (const auto& site : state.sites) out["sites"].push_back(to_json(site));
  // Set to an object before the loop so that an empty map is written as {} and the key is still
  // there.
  out["daily_used_seconds"] = Json::object();
  for (const auto& [id, seconds] : state.daily_used_seconds) out["daily_used_seconds"][id] = seconds;
  out["daily_used_date"] = state.daily_used_date ? Json(format_date(*state.daily_used_date)) : Json(nullptr);
  // The key differs from the field name group_extra_time; the reader below uses the same key.
  out["group_bypass"] = Json::object();
  for (const auto& [id, until] : state.group_extra_time) out["group_bypass"][id] = format_instant(until, UtcSuffix::Z);
  return out;
}

Schedule schedule_from_json(const Json& json) {
  expect_object(json, "a schedule");
  const Json& days = required(json, "days");
  // Exactly seven entries are needed: the loop below indexes without a bounds check, and a shorter
  // array would be read past its end.
  if (!days.is_array() || days.size() != 7) throw FormatError("`days` must be an array of 7 booleans");
  Schedule schedule;
  for (std::size_t i = 0; i < 7; ++i) schedule.days[i] = as_bool(days[i], "days");
  schedule.start_time = time_of_day_from_json(required(json, "start_time"), "start_time");
  schedule.end_time = time_of_day_from_json(required(json, "end_time"), "end_time");
  return schedule;
}

BlockMode block_mode_from_json(const Json& json) {
  expect_object(json, "a block mode");
  const std::string mode = as_string(required(json, "mode"), "mode");
  if (mode == "permanent") return PermanentMode{};
  if (mode == "session") return SessionMode{};
  if (mode == "scheduled") return ScheduledMode{schedule_from_json(required(json, "schedule"))};
  // Modes are matched exactly, case included, so "Permanent" ends here too.
  throw FormatError("unknown block mode `" + mode + "`");
}

BlockGroup group_from_json(const Json& json) {
  expect_object(json, "a group");
  BlockGroup group;
  group.id = as_string(required(json, "id"), "id");
  group.name = as_string(required(json, "name"), "name");
  if (const Json* schedule = optional_member(json, "schedule")) group.schedule = schedule_from_json(*schedule);
  // Unlike the schedule and the limit, this key must be there: a group without it is rejected, not
  // read as false.
  group.session_blocking = as_bool(required(json, "session_blocking"), "session_blocking");
  if (const Json* limit = optional_member(json, "daily_limit_minutes"))
    group.daily_limit_minutes = static_cast<std::uint32_t>(
        as_unsigned(*limit, "daily_limit_minutes", std::numeric_limits<std::uint32_t>::max()));
  return group;
}

BlockedSite site_from_json(const Json& json) {
  expect_object(json, "a site");
  BlockedSite site;
  site.id = as_string(required(json, "id"), "id");
  site.domain = as_string(required(json, "domain"), "domain");
  site.added_at = as_instant(required(json, "added_at"), "added_at");
  // A missing mode leaves the default PermanentMode. A null is not treated as missing: it reaches
  // expect_object and throws.
  if (auto it = json.find("block_mode"); it != json.end()) site.block_mode = block_mode_from_json(*it);
  if (const Json* group_id = optional_member(json, "group_id")) site.group_id = as_string(*group_id, "group_id");
  return site;
}

PersistedState persisted_state_from_json(const Json& json) {
  expect_object(json, "a blocker state");
  PersistedState state;
  // A missing version stays 0, the field's default. Any 32-bit value is accepted; the number is
  // not compared with a known version here.
  if (auto it = json.find("schema_version"); it != json.end())
    state.schema_version =
        static_cast<std::uint32_t>(as_unsigned(*it, "schema_version", std::numeric_limits<std::uint32_t>::max()));
  if (auto it = json.find("enabled"); it != json.end()) state.enabled = as_bool(*it, "enabled");
  if (auto it = json.find("groups"); it != json.end()) {
    if (!it->is_array()) throw FormatError("`groups` must be an array");
    for (const auto& group : *it) state.groups.push_back(group_from_json(group));
  }
  // The one top-level key that must exist: {"sites": []} is a complete state, while {} throws.
  const Json& sites = required(json, "sites");
  if (!sites.is_array()) throw FormatError("`sites` must be an array");
  for (const auto& site : sites) state.sites.push_back(site_from_json(site));
  if (auto it = json.find("daily_used_seconds"); it != json.end()) {
    // Group ids are the keys of this object. They are not checked against `groups` here;
    // load_store drops the unknown ones later.
    expect_object(*it, "a usage");
    for (const auto& [id, seconds] : it->items())
      state.daily_used_seconds[id] =
          as_unsigned(seconds, "daily_used_seconds", std::numeric_limits<std::uint64_t>::max());
  }
  if (const Json* date = optional_member(json, "daily_used_date")) {
    state.daily_used_date = parse_date(as_string(*date, "daily_used_date"));
    // parse_date gives nothing for text it cannot read. Without this test such a date would pass
    // for a missing one.
    if (!state.daily_used_date) throw FormatError("`daily_used_date` is not a YYYY-MM-DD date");
  }
  if (auto it = json.find("group_bypass"); it != json.end()) {
    expect_object(*it, "a bypass");
    // Each value is the instant at which that group's extra time ends, not a duration.
    for (const auto& [id, until] : it->items()) state.group_extra_time[id] = as_instant(until, "group_bypass");
  }
  return state;
}

std::string new_id() {
  // GLib allocates the string and leaves it to the caller, so it is copied before g_free releases
  // it.
  gchar* uuid = g_uuid_string_random();
  std::string id(uuid);
  g_free(uuid);
  return id;
}

}  // namespace sorvane
