/*
 * Turns two JSON files in the state directory into per-user rules and attempt counts, and writes
 * them back whole. Both loads take the same path: load_state_file accepts or sets aside the file,
 * for_each_user hands out one entry per user whatever the version, and a parser drops the items
 * that don't fit instead of failing the load. Saves use the per-user version, so a first-version
 * file is converted by the next save. blocked_union and Blocklist work from rules in memory and
 * touch no file.
 */
#include "state.hpp"

#include <algorithm>
#include <charconv>

#include "domain.hpp"
#include "files.hpp"
#include "log.hpp"

namespace sorvane::helper {
namespace {

using nlohmann::json;

constexpr int kFirstVersion = 1;  // one list for everybody
constexpr int kStateVersion = 2;  // one list per user

std::string rules_path(const std::string& dir) { return dir + "/rules.json"; }
std::string attempts_path(const std::string& dir) { return dir + "/attempts.json"; }

// The parsed file, or nothing when it is missing; a file that cannot be read
// or is not a JSON object of a version we know is set aside and logged.
std::optional<json> load_state_file(const std::string& path, Log& log) {
  const auto file = read_file(path);
  // A missing file is a normal first run, so it returns before the set-aside step and logs
  // nothing.
  if (file.ok() && !file.value()) return std::nullopt;
  if (file.ok()) {
    // With exceptions off, bad JSON gives a discarded value, which is not an object; it gets
    // version 0 and falls through to being set aside, as an unknown version does.
    json parsed = json::parse(*file.value(), nullptr, false);
    const int version = parsed.is_object() ? parsed.value("version", 0) : 0;
    if (version == kFirstVersion || version == kStateVersion) return parsed;
  }
  const auto aside = set_aside(path);
  log.error("state file " + path + " is unreadable" +
            (aside.ok() ? "; set aside as " + aside.value().string()
                        : " and could not be set aside: " + aside.failure().text));
  return std::nullopt;
}

std::optional<uid_t> parse_uid(const json& value) {
  // The JSON parser stores only non-negative whole numbers as unsigned, so -1, 1000.0 and "1000"
  // are all refused here.
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto number = value.get<std::uint64_t>();
  // The highest uid_t value means "no user" in system calls. Refusing it and everything above also
  // keeps the cast below from wrapping a large number onto another user's uid.
  if (number >= static_cast<uid_t>(-1)) return std::nullopt;
  return static_cast<uid_t>(number);
}

// The file is ours, but nothing unchecked ever reaches the hosts file.
Rules parse_rules(const json& entry) {
  Rules rules;
  // Indexing a const object by an absent key is undefined, hence the contains check; the null used
  // instead fails the type test below.
  const json& domains = entry.contains("domains") ? entry["domains"] : json();
  if (domains.is_array()) {
    std::unordered_set<std::string> seen;
    for (const json& item : domains) {
      if (!item.is_string()) continue;
      auto name = normalize_domain(item.get_ref<const std::string&>());
      // Duplicates are judged after normalizing, so two spellings of one name leave a single
      // entry, at the place of the first.
      if (name && seen.insert(*name).second) rules.domains.push_back(std::move(*name));
    }
  }
  const json& active = entry.contains("active") ? entry["active"] : json();
  // A missing or non-boolean flag counts as inactive: the domains are kept but block nothing.
  rules.active = active.is_boolean() && active.get<bool>();
  return rules;
}

std::vector<AttemptRecord> parse_attempts(const json& list) {
  std::vector<AttemptRecord> records;
  if (!list.is_array()) return records;
  for (const json& item : list) {
    if (!item.is_object()) continue;
    const json& domain = item.contains("domain") ? item["domain"] : json();
    const json& count = item.contains("count") ? item["count"] : json();
    const json& last_at = item.contains("last_at") ? item["last_at"] : json();
    if (!domain.is_string() || !count.is_number_integer() || !last_at.is_number_integer()) continue;
    auto name = normalize_domain(domain.get_ref<const std::string&>());
    if (!name) continue;
    records.push_back({std::move(*name), count.get<std::int64_t>(), last_at.get<std::int64_t>()});
  }
  return records;
}

json attempts_json(const std::vector<AttemptRecord>& records) {
  json list = json::array();
  for (const AttemptRecord& r : records)
    list.push_back({{"domain", r.domain}, {"count", r.count}, {"last_at", r.last_at}});
  return list;
}

// A first-version file belonged to whoever was allowed then: each user allowed
// now gets it (their program replaces it within seconds); with nobody but
// root allowed, root keeps it, so nothing is lifted unasked.
std::vector<uid_t> heirs_of_the_shared_list(const std::vector<uid_t>& allowed) {
  std::vector<uid_t> heirs;
  // Allowed {0, 1000, 1001} gives 1000 and 1001; {0} or an empty list gives 0.
  for (const uid_t uid : allowed)
    if (uid != 0) heirs.push_back(uid);
  if (heirs.empty()) heirs.push_back(0);
  return heirs;
}

// Calls `take(uid, entry)` for each user's entry of a version-2 file, or for
// each heir of a first-version file's whole object.
template <typename Take>
void for_each_user(const json& file, const std::vector<uid_t>& allowed, Take take) {
  if (file.value("version", 0) == kFirstVersion) {
    // A first-version file has its fields at the top level, so the whole object can stand in for a
    // user's entry.
    for (const uid_t uid : heirs_of_the_shared_list(allowed)) take(uid, file);
    return;
  }
  const json& users = file.contains("users") ? file["users"] : json();
  if (!users.is_array()) return;
  for (const json& entry : users) {
    if (!entry.is_object()) continue;
    if (const auto uid = parse_uid(entry.contains("uid") ? entry["uid"] : json())) take(*uid, entry);
  }
}

}  // namespace

RulesByUser load_rules(const std::string& state_dir, const std::vector<uid_t>& allowed, Log& log) {
  RulesByUser rules;
  const auto parsed = load_state_file(rules_path(state_dir), log);
  if (!parsed) return rules;
  // `allowed` matters only for a first-version file. Users of a version-2 file are loaded even
  // when not allowed now, so their lists survive the next save; blocked_union leaves them out. If
  // a uid appears twice, the later entry wins.
  for_each_user(*parsed, allowed, [&](uid_t uid, const json& entry) { rules[uid] = parse_rules(entry); });
  return rules;
}

std::optional<Failure> save_rules(const std::string& state_dir, const RulesByUser& rules) {
  json users = json::array();
  for (const auto& [uid, list] : rules) {
    users.push_back({{"uid", uid}, {"active", list.active}, {"domains", list.domains}});
  }
  const json file = {{"version", kStateVersion}, {"users", users}};
  return replace_file_atomically(rules_path(state_dir), file.dump() + "\n", FileMode{0600, std::nullopt});
}

std::vector<std::string> blocked_union(const RulesByUser& rules, const std::vector<uid_t>& allowed) {
  std::vector<std::string> domains;
  // The views point into `rules`, which doesn't change here. Views into `domains` would dangle
  // once that vector grows.
  std::unordered_set<std::string_view> seen;
  for (const auto& [uid, list] : rules) {
    // If 1000 blocks a and b, 1001 blocks b and c, and both are allowed, the result is a, b, c.
    if (!list.blocking() || std::find(allowed.begin(), allowed.end(), uid) == allowed.end()) continue;
    for (const std::string& domain : list.domains) {
      if (seen.insert(domain).second) domains.push_back(domain);
    }
  }
  return domains;
}

void AttemptLog::record(uid_t uid, std::string_view domain, std::int64_t at) {
  auto& records = records_[uid];
  auto found = std::find_if(records.begin(), records.end(), [&](const AttemptRecord& r) { return r.domain == domain; });
  if (found == records.end()) {
    records.push_back({std::string(domain), 1, at});
  } else {
    ++found->count;
    // A clock set back must not move the last attempt into the past: a record at 100 that gets an
    // attempt at 90 counts it and stays at 100.
    found->last_at = std::max(found->last_at, at);
  }
  dirty_ = true;
}

json AttemptLog::to_json(uid_t uid) const {
  const auto found = records_.find(uid);
  // A user without records gets an empty array, not null, and the lookup adds no entry for them.
  return attempts_json(found == records_.end() ? std::vector<AttemptRecord>{} : found->second);
}

void AttemptLog::clear(uid_t uid) {
  records_.erase(uid);
  dirty_ = true;
}

// Reading the flag also lowers it; save itself neither checks nor resets it.
bool AttemptLog::take_dirty() { return std::exchange(dirty_, false); }

void AttemptLog::load(const std::string& state_dir, const std::vector<uid_t>& allowed, Log& log) {
  records_.clear();
  const auto parsed = load_state_file(attempts_path(state_dir), log);
  if (!parsed) return;
  for_each_user(*parsed, allowed, [&](uid_t uid, const json& entry) {
    auto records = parse_attempts(entry.contains("attempts") ? entry["attempts"] : json());
    // Users with no usable record get no entry, the same state that clear leaves.
    if (!records.empty()) records_[uid] = std::move(records);
  });
}

std::optional<Failure> AttemptLog::save(const std::string& state_dir) const {
  json users = json::array();
  for (const auto& [uid, records] : records_) users.push_back({{"uid", uid}, {"attempts", attempts_json(records)}});
  const json file = {{"version", kStateVersion}, {"users", users}};
  return replace_file_atomically(attempts_path(state_dir), file.dump() + "\n", FileMode{0600, std::nullopt});
}

Blocklist::Blocklist(const Rules& rules) {
  // Inactive rules leave the set empty, so match then finds nothing.
  if (rules.blocking()) domains_.insert(rules.domains.begin(), rules.domains.end());
}

std::optional<std::string> Blocklist::match(std::string_view host) const {
  std::string key = host_lookup_key(host);
  if (domains_.contains(key)) return key;
  if (key.starts_with("www.")) {
    key.erase(0, 4);
    if (domains_.contains(key)) return key;
  }
  return std::nullopt;
}

}  // namespace sorvane::helper
