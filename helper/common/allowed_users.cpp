/*
 * Turns text with one uid per line into a list and looks uids up in it. Nothing is cached, and
 * root is put in before the file is read, so that entry does not depend on the file.
 */
#include "allowed_users.hpp"

#include <algorithm>
#include <charconv>

#include "files.hpp"

namespace sorvane::helper {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<uid_t> parse_allowed_users(std::string_view text) {
  std::vector<uid_t> uids;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    // For an unsigned type from_chars takes no sign, and the end check refuses trailing
    // characters: "1000 # x" gives 1000, while "-1", "10x" and a number too large for uid_t are
    // skipped.
    uid_t uid = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), uid);
    if (!line.empty() && error == std::errc() && end == line.data() + line.size()) uids.push_back(uid);
  }
  return uids;
}

std::vector<uid_t> allowed_users(const std::string& path) {
  std::vector<uid_t> uids{0};
  const auto file = read_file(path);
  if (!file.ok() || !file.value()) return uids;
  for (const uid_t uid : parse_allowed_users(*file.value())) {
    if (std::find(uids.begin(), uids.end(), uid) == uids.end()) uids.push_back(uid);
  }
  return uids;
}

bool is_allowed_user(uid_t uid, const std::string& path) {
  const std::vector<uid_t> uids = allowed_users(path);
  return std::find(uids.begin(), uids.end(), uid) != uids.end();
}

}  // namespace sorvane::helper
