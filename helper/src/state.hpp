#pragma once
// What the helper keeps across its restarts, in its state directory:
// rules.json (the last domain list and the active flag) and attempts.json
// (the blocked-attempt records). Both are replaced atomically; a file that
// cannot be read or parsed is set aside, never overwritten in place.

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sorvane::helper {

class Log;

struct Rules {
  std::vector<std::string> domains;
  bool active = false;

  bool blocking() const { return active && !domains.empty(); }
};

// Loads rules.json; a missing file gives no rules, a bad one is set aside
// (and logged) and gives no rules too.
Rules load_rules(const std::string& state_dir, Log& log);
// 0 or an errno value.
int save_rules(const std::string& state_dir, const Rules& rules);

struct AttemptRecord {
  std::string domain;
  std::int64_t count = 0;
  std::int64_t last_at = 0;  // whole seconds since the Unix epoch
};

// The blocked-attempt records, in the order their domains were first seen.
// Safe to use from the attempt listener's threads.
class AttemptLog {
 public:
  void record(std::string_view domain, std::int64_t at);
  std::vector<AttemptRecord> records() const;
  nlohmann::json to_json() const;
  void clear();

  // True once after each change: the caller then saves.
  bool take_dirty();

  void load(const std::string& state_dir, Log& log);
  int save(const std::string& state_dir) const;

 private:
  mutable std::mutex mutex_;
  std::vector<AttemptRecord> records_;
  bool dirty_ = false;
};

// The names being blocked now, for the attempt listener's lookups from its
// own threads: a list domain or its www. twin.
class Blocklist {
 public:
  void set(const Rules& rules);
  // The list domain that `host` stands for, when it is blocked.
  std::optional<std::string> match(std::string_view host) const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_set<std::string> domains_;
};

}  // namespace sorvane::helper
