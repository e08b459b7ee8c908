#pragma once
// The helper's marked section of a hosts file, as pure text operations.
// Only the lines from the begin marker to the end marker are ever ours; every
// other line of the file is kept byte for byte.

#include <string>
#include <string_view>
#include <vector>

#include "contract/contract.hpp"

namespace sorvane::helper {

inline constexpr std::string_view kSectionBegin = contract::kHostsSectionBegin;
inline constexpr std::string_view kSectionEnd = contract::kHostsSectionEnd;

// The section for these (valid, lowercased) domains, markers included, each
// line ending in '\n'; empty for an empty list. Each domain and its www.
// twin map to the blocking address and its IPv6 form, two lines per domain
// with the twin beside it (fewer bytes keep every lookup of the machine
// fast); a name is written once.
std::string render_section(const std::vector<std::string>& domains);

// The hosts text with every section of ours taken out and `section` put
// where the first one was (at the end when there was none). An empty
// `section` removes ours. A begin marker without an end marker owns only the
// mapping lines of our own form that follow it; a lone end marker is dropped.
std::string with_section(std::string_view hosts, std::string_view section);

}  // namespace sorvane::helper
