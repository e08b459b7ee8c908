#pragma once
// Names the helper accepts for its hosts section: ASCII letters, digits, '-'
// and '.', 1 to 253 bytes, labels of 1 to 63 bytes. Checked again here
// whatever the client claims, so nothing else can ever reach a file.

#include <optional>
#include <string>
#include <string_view>

namespace sorvane::helper {

inline constexpr std::size_t kMaxDomainLength = 253;
inline constexpr std::size_t kMaxLabelLength = 63;

bool is_valid_domain(std::string_view name);

// The lowercased name, or nothing when it is not valid.
std::optional<std::string> normalize_domain(std::string_view name);

// A looked-up host name as the list holds names: lowercased, without one
// trailing dot.
std::string host_lookup_key(std::string_view host);

}  // namespace sorvane::helper
