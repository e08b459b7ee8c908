#pragma once
// What the daemon (ListenerProcess) and the listener child say to each other
// over their SOCK_SEQPACKET socket pair: one message per packet, in text,
// fields separated by single spaces.
//
// Daemon to child:
//   "serve"                 with two descriptors (SCM_RIGHTS): HTTP, then TLS
//   "stop"                  stop serving
//   "names-begin"           a new map of blocked names follows...
//   "names UID NAME..."     ...in as many packets as it takes...
//   "names-end"             ...and replaces the old one here
// Child to daemon:
//   "attempt UID NAME"
//   "log TEXT"
//
// The daemon takes nothing from the child on trust (it parses what anyone can
// send it): every report is bounded, its uid numeric, its name a host name on
// that uid's list, its log text printable ASCII.

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace sorvane::helper::attempts {

// The names each uid blocks, as the daemon keeps them: lower-case host names.
using BlockedNames = std::map<uid_t, std::vector<std::string>>;

// BlockedNames for lookups. A name counts for a uid when it or the name
// without a leading "www." is on that uid's list, as the hosts section maps
// both.
class BlockedNameSets {
 public:
  BlockedNameSets() = default;
  // Names that are not host names (see is_host_name) are left out.
  explicit BlockedNameSets(const BlockedNames& names);

  void add(uid_t uid, std::string_view name);  // ignored when not a host name
  bool blocks(uid_t uid, std::string_view name) const;
  std::size_t size() const { return size_; }

  const std::unordered_map<uid_t, std::unordered_set<std::string>>& by_uid() const { return sets_; }

 private:
  std::unordered_map<uid_t, std::unordered_set<std::string>> sets_;
  std::size_t size_ = 0;
};

// 1 to 253 bytes of [a-z0-9.-] in labels of 1 to 63 bytes.
bool is_host_name(std::string_view name);

namespace control {

// The descriptor on which the child finds its end of the socket pair.
constexpr int child_fd = 3;

// The longest report the daemon reads; a longer one is dropped whole.
constexpr std::size_t max_report_size = 512;
constexpr std::size_t max_log_text = 400;
// The longest command the daemon sends (the names of a map go in many).
constexpr std::size_t max_command_size = 16 * 1024;

// The packets that carry `names`, from "names-begin" to "names-end".
std::vector<std::string> names_commands(const BlockedNameSets& names);

std::string attempt_report(uid_t uid, std::string_view name);
// "log TEXT" with TEXT cut to max_log_text and bytes that are not printable
// ASCII replaced by '?'.
std::string log_report(std::string_view text);

// A decimal uid other than (uid_t)-1, without sign or leading zeros.
std::optional<uid_t> parse_uid(std::string_view text);

struct AttemptReport {
  uid_t uid;
  std::string name;
};
struct LogReport {
  std::string text;
};
struct BadReport {
  std::string why;  // for the daemon's log; holds none of the report's bytes
};
using Report = std::variant<AttemptReport, LogReport, BadReport>;

// One packet from the child, checked: `size` is its real length (it may be
// longer than `packet`, which holds at most max_report_size bytes of it).
Report parse_report(std::string_view packet, std::size_t size);

}  // namespace control
}  // namespace sorvane::helper::attempts
