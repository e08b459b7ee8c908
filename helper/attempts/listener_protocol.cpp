/*
 * Turns the blocked names and the child's reports into text packets and reads reports back from
 * text. Names enter BlockedNameSets only through add, which refuses whatever is_host_name refuses,
 * so names_commands can join them with spaces and needs no escaping. In the other direction,
 * attempt_report and log_report build what parse_report takes apart, and parse_report leans on
 * parse_uid and is_host_name for the fields. A malformed report comes back as a BadReport value,
 * not as an exception.
 */
#include "helper/attempts/listener_protocol.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace sorvane::helper::attempts {

namespace {

bool is_label_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }
bool is_printable_ascii(char c) { return c >= 0x20 && c <= 0x7e; }

}  // namespace

bool is_host_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  // Bytes since the last dot. Zero at a dot or at the end means an empty label, so ".a", "a..b"
  // and "a." are all refused.
  std::size_t label = 0;
  for (const char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (!is_label_char(c) || ++label > 63) {
      return false;
    }
  }
  return label != 0;
}

BlockedNameSets::BlockedNameSets(const BlockedNames& names) {
  for (const auto& [uid, list] : names)
    for (const std::string& name : list) add(uid, name);
}

void BlockedNameSets::add(uid_t uid, std::string_view name) {
  if (!is_host_name(name)) return;
  // Counts uid and name pairs: a duplicate for one uid adds nothing, while the same name under two
  // uids counts twice.
  if (sets_[uid].emplace(name).second) ++size_;
}

bool BlockedNameSets::blocks(uid_t uid, std::string_view name) const {
  const auto list = sets_.find(uid);
  if (list == sets_.end()) return false;
  if (list->second.contains(std::string(name))) return true;
  return name.starts_with("www.") && list->second.contains(std::string(name.substr(4)));
}

namespace control {

std::vector<std::string> names_commands(const BlockedNameSets& names) {
  std::vector<std::string> commands{"names-begin"};
  for (const auto& [uid, list] : names.by_uid()) {
    const std::string head = "names " + std::to_string(uid);
    std::string command = head;
    for (const std::string& name : list) {
      // The 1 is the separating space. A name has at most 253 bytes, so one always fits after a
      // fresh head and no packet pushed here is without names.
      if (command.size() + 1 + name.size() > max_command_size) {
        commands.push_back(std::move(command));
        command = head;
      }
      command.append(" ").append(name);
    }
    if (command != head) commands.push_back(std::move(command));
  }
  commands.emplace_back("names-end");
  return commands;
}

std::string attempt_report(uid_t uid, std::string_view name) {
  return "attempt " + std::to_string(uid) + " " + std::string(name);
}

std::string log_report(std::string_view text) {
  std::string report = "log ";
  for (const char c : text.substr(0, max_log_text)) report.push_back(is_printable_ascii(c) ? c : '?');
  return report;
}

std::optional<uid_t> parse_uid(std::string_view text) {
  // Ten digits hold the largest 32-bit value, 4294967295, and cannot overflow the 64-bit parse.
  // "0" passes, "007" does not.
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value >= std::numeric_limits<uid_t>::max()) return std::nullopt;  // (uid_t)-1 is no uid
  return static_cast<uid_t>(value);
}

Report parse_report(std::string_view packet, std::size_t size) {
  // A 600-byte report read into 512 bytes arrives with size 600 and is refused here, so a cut-off
  // name is never taken for a whole one.
  if (size > max_report_size || packet.size() != size)
    return BadReport{"an over-long report (" + std::to_string(size) + " bytes)"};
  if (packet.starts_with("log ")) {
    const std::string_view text = packet.substr(4);
    if (text.empty() || text.size() > max_log_text || !std::all_of(text.begin(), text.end(), is_printable_ascii))
      return BadReport{"a log line that is empty, too long or not printable ASCII"};
    return LogReport{std::string(text)};
  }
  if (packet.starts_with("attempt ")) {
    const std::string_view fields = packet.substr(8);
    const std::size_t space = fields.find(' ');
    if (space == std::string_view::npos) return BadReport{"an attempt without a name"};
    const auto uid = parse_uid(fields.substr(0, space));
    if (!uid) return BadReport{"an attempt whose uid is not a number"};
    // Everything after the first space, so an extra field stays in the name and its space makes
    // is_host_name refuse it.
    const std::string_view name = fields.substr(space + 1);
    if (!is_host_name(name)) return BadReport{"an attempt whose name is not a lower-case host name"};
    return AttemptReport{*uid, std::string(name)};
  }
  return BadReport{"a report of no known kind"};
}

}  // namespace control
}  // namespace sorvane::helper::attempts
