/*
 * Validates host names in one pass and lowers them to a common form. normalize_domain() refuses
 * what is_valid_domain() refuses, whereas host_lookup_key() checks nothing.
 */
#include "domain.hpp"

namespace sorvane::helper {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Independent of the locale, unlike std::tolower.
char to_lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_valid_domain(std::string_view name) {
  if (name.empty() || name.size() > kMaxDomainLength) return false;
  std::size_t label_length = 0;
  for (char c : name) {
    if (c == '.') {
      // An empty label: a leading dot, or two in a row as in "a..b".
      if (label_length == 0) return false;
      label_length = 0;
    } else if (is_name_char(c)) {
      if (++label_length > kMaxLabelLength) return false;
    } else {
      return false;
    }
  }
  // Zero means the name ended in a dot: "example.com." is refused here, though host_lookup_key()
  // turns it into "example.com".
  return label_length > 0;
}

std::optional<std::string> normalize_domain(std::string_view name) {
  if (!is_valid_domain(name)) return std::nullopt;
  std::string lowered(name);
  for (char& c : lowered) c = to_lower_ascii(c);
  return lowered;
}

std::string host_lookup_key(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string key(host);
  for (char& c : key) c = to_lower_ascii(c);
  return key;
}

}  // namespace sorvane::helper
