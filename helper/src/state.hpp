#pragma once
// What the helper keeps across its restarts, in its state directory:
// rules.json (each user's domain list and active flag) and attempts.json
// (each user's blocked-attempt records). Both are replaced atomically; a file
// that cannot be read or parsed is set aside as NAME.corrupt-<UTC time>,
// never overwritten.
//
// Every allowed user has a list of their own: a request changes and reads only
// its sender's list and records, and the hosts file blocks the union of the
// lists of the users allowed now. Files of the first version held one list
// for everybody; they are read as the list of each allowed user.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "failure.hpp"

namespace sorvane::helper {

class Log;

struct Rules {
  std::vector<std::string> domains;
  bool active = false;

  bool blocking() const { return active && !domains.empty(); }
  friend bool operator==(const Rules&, const Rules&) = default;
};

using RulesByUser = std::map<uid_t, Rules>;

// Loads rules.json; a missing file gives no rules, a bad one is set aside (and
// logged) and gives no rules too. `allowed` receives a first-version list.
RulesByUser load_rules(const std::string& state_dir, const std::vector<uid_t>& allowed, Log& log);
std::optional<Failure> save_rules(const std::string& state_dir, const RulesByUser& rules);

// The domains of the users in `allowed` who block now, in uid order and each
// list's order, each name once: what the hosts file holds.
std::vector<std::string> blocked_union(const RulesByUser& rules, const std::vector<uid_t>& allowed);

struct AttemptRecord {
  std::string domain;
  std::int64_t count = 0;
  std::int64_t last_at = 0;  // whole seconds since the Unix epoch
};

// Each user's blocked-attempt records, in the order their domains were first
// seen.
class AttemptLog {
 public:
  void record(uid_t uid, std::string_view domain, std::int64_t at);
  nlohmann::json to_json(uid_t uid) const;
  void clear(uid_t uid);

  // True once after each change: the caller then saves.
  bool take_dirty();

  void load(const std::string& state_dir, const std::vector<uid_t>& allowed, Log& log);
  std::optional<Failure> save(const std::string& state_dir) const;

 private:
  std::map<uid_t, std::vector<AttemptRecord>> records_;
  bool dirty_ = false;
};

// One user's blocked names, for matching what the attempt listener reports:
// a list domain or its www. twin.
class Blocklist {
 public:
  explicit Blocklist(const Rules& rules);
  // The list domain that `host` stands for, when it is blocked.
  std::optional<std::string> match(std::string_view host) const;

 private:
  std::unordered_set<std::string> domains_;
};

}  // namespace sorvane::helper
