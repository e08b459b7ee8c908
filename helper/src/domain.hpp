#pragma once
// Names the helper accepts for its hosts section: ASCII letters, digits, '-'
// and '.', 1 to 253 bytes, labels of 1 to 63 bytes. Checked again here
// whatever the client claims, so nothing else can ever reach a file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::helper {

inline constexpr std::size_t kMaxDomainLength = 253;
inline constexpr std::size_t kMaxLabelLength = 63;

bool is_valid_domain(std::string_view name);

// The lowercased name, or nothing when it is not valid.
std::optional<std::string> normalize_domain(std::string_view name);

// The names written for one domain: itself and its "www." twin (unless it
// already starts with "www." or the twin would be too long).
std::vector<std::string> names_for_domain(const std::string& domain);

// A looked-up host name as the list holds names: lowercased, without one
// trailing dot.
std::string host_lookup_key(std::string_view host);

}  // namespace sorvane::helper
