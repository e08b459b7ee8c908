/*
 * Checks and lowercases domain names in plain ASCII, independent of the locale. normalize_domain
 * validates first and lowers afterwards, and normalize_host_name builds on it for names that may
 * end in a dot or be an IPv4 literal. host_lookup_key makes the same trailing-dot and case changes
 * but checks nothing, so its result can be an invalid name.
 */
#include "domain.hpp"

#include <algorithm>

namespace sorvane::helper {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_numeric_label(std::string_view label) { return std::all_of(label.begin(), label.end(), is_digit); }

// Every label of a valid name is digits only.
bool all_labels_numeric(std::string_view name) {
  for (std::size_t start = 0;;) {
    const std::size_t dot = name.find('.', start);
    if (!is_numeric_label(name.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

char to_lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_valid_domain(std::string_view name) {
  if (name.empty() || name.size() > kMaxDomainLength) return false;
  std::size_t label_length = 0;
  for (char c : name) {
    if (c == '.') {
      if (label_length == 0) return false;
      label_length = 0;
    } else if (is_name_char(c)) {
      if (++label_length > kMaxLabelLength) return false;
    } else {
      return false;
    }
  }
  // The loop rejects an empty label only when it meets a dot, so a trailing dot, as in "example.",
  // is caught here.
  return label_length > 0;
}

std::optional<std::string> normalize_domain(std::string_view name) {
  if (!is_valid_domain(name)) return std::nullopt;
  std::string lowered(name);
  for (char& c : lowered) c = to_lower_ascii(c);
  return lowered;
}

std::optional<std::string> normalize_host_name(std::string_view text) {
  if (text.ends_with('.')) text.remove_suffix(1);
  auto name = normalize_domain(text);
  if (!name || all_labels_numeric(*name)) return std::nullopt;
  return name;
}

std::string host_lookup_key(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string key(host);
  for (char& c : key) c = to_lower_ascii(c);
  return key;
}

}  // namespace sorvane::helper
