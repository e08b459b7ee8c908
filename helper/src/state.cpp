#include "state.hpp"

#include <algorithm>

#include "domain.hpp"
#include "files.hpp"
#include "log.hpp"

namespace sorvane::helper {
namespace {

using nlohmann::json;

constexpr int kStateVersion = 1;

std::string rules_path(const std::string& dir) { return dir + "/rules.json"; }
std::string attempts_path(const std::string& dir) { return dir + "/attempts.json"; }

// The parsed file, or nothing when it is missing; a file that cannot be read
// or is not a JSON object of our version is set aside and logged.
std::optional<json> load_state_file(const std::string& path, Log& log) {
  const ReadResult file = read_file(path);
  if (!file.exists) return std::nullopt;
  if (file.error == 0) {
    json parsed = json::parse(file.text, nullptr, false);
    if (parsed.is_object() && parsed.value("version", 0) == kStateVersion) return parsed;
  }
  const std::string aside = set_aside(path);
  log.error("state file " + path + " is unreadable" +
            (aside.empty() ? std::string(" and could not be set aside") : "; set aside as " + aside));
  return std::nullopt;
}

}  // namespace

Rules load_rules(const std::string& state_dir, Log& log) {
  Rules rules;
  const auto parsed = load_state_file(rules_path(state_dir), log);
  if (!parsed) return rules;
  const json& domains = (*parsed)["domains"];
  if (domains.is_array()) {
    std::unordered_set<std::string> seen;
    for (const json& item : domains) {
      if (!item.is_string()) continue;
      // The file is ours, but nothing unchecked ever reaches the hosts file.
      auto name = normalize_domain(item.get_ref<const std::string&>());
      if (name && seen.insert(*name).second) rules.domains.push_back(std::move(*name));
    }
  }
  const json& active = (*parsed)["active"];
  rules.active = active.is_boolean() && active.get<bool>();
  return rules;
}

int save_rules(const std::string& state_dir, const Rules& rules) {
  const json file = {{"version", kStateVersion}, {"active", rules.active}, {"domains", rules.domains}};
  return replace_file_atomically(rules_path(state_dir), file.dump() + "\n", 0600);
}

void AttemptLog::record(std::string_view domain, std::int64_t at) {
  std::lock_guard lock(mutex_);
  auto found =
      std::find_if(records_.begin(), records_.end(), [&](const AttemptRecord& r) { return r.domain == domain; });
  if (found == records_.end()) {
    records_.push_back({std::string(domain), 1, at});
  } else {
    ++found->count;
    found->last_at = std::max(found->last_at, at);
  }
  dirty_ = true;
}

std::vector<AttemptRecord> AttemptLog::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

json AttemptLog::to_json() const {
  json list = json::array();
  for (const AttemptRecord& r : records()) {
    list.push_back({{"domain", r.domain}, {"count", r.count}, {"last_at", r.last_at}});
  }
  return list;
}

void AttemptLog::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
  dirty_ = true;
}

bool AttemptLog::take_dirty() {
  std::lock_guard lock(mutex_);
  return std::exchange(dirty_, false);
}

void AttemptLog::load(const std::string& state_dir, Log& log) {
  const auto parsed = load_state_file(attempts_path(state_dir), log);
  std::lock_guard lock(mutex_);
  records_.clear();
  if (!parsed) return;
  const json& list = (*parsed)["attempts"];
  if (!list.is_array()) return;
  for (const json& item : list) {
    if (!item.is_object()) continue;
    const json& domain = item["domain"];
    const json& count = item["count"];
    const json& last_at = item["last_at"];
    if (!domain.is_string() || !count.is_number_integer() || !last_at.is_number_integer()) continue;
    auto name = normalize_domain(domain.get_ref<const std::string&>());
    if (!name) continue;
    records_.push_back({std::move(*name), count.get<std::int64_t>(), last_at.get<std::int64_t>()});
  }
}

int AttemptLog::save(const std::string& state_dir) const {
  const json file = {{"version", kStateVersion}, {"attempts", to_json()}};
  return replace_file_atomically(attempts_path(state_dir), file.dump() + "\n", 0600);
}

void Blocklist::set(const Rules& rules) {
  std::unordered_set<std::string> domains;
  if (rules.blocking()) domains.insert(rules.domains.begin(), rules.domains.end());
  std::unique_lock lock(mutex_);
  domains_.swap(domains);
}

std::optional<std::string> Blocklist::match(std::string_view host) const {
  std::string key = host_lookup_key(host);
  std::shared_lock lock(mutex_);
  if (domains_.contains(key)) return key;
  if (key.starts_with("www.")) {
    key.erase(0, 4);
    if (domains_.contains(key)) return key;
  }
  return std::nullopt;
}

}  // namespace sorvane::helper
