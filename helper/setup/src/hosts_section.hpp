// The helper's section of the hosts file, removed here when the installed
// helper cannot do it itself during uninstall.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvane::setup {

inline constexpr std::string_view kSectionBegin = "# BEGIN sorvane-helper (managed by Sorvane; do not edit)";
inline constexpr std::string_view kSectionEnd = "# END sorvane-helper";

// The text without every section (marker lines included), or nothing when
// it holds none. Throws SetupError when a section has no end line, since
// what follows its begin line might be someone else's.
std::optional<std::string> text_without_section(std::string_view text);

}  // namespace sorvane::setup
