#pragma once
// Reading a whole file's text as one JSON document.

#include <optional>
#include <string_view>

#include "blocker/app_error.hpp"

namespace sorvane {

/// The JSON value that `text` holds, or nothing when it does not hold exactly one.
/// The parser stops at a NUL byte and ignores whatever follows it, so text with a
/// NUL is refused here rather than read in part and later overwritten.
std::optional<Json> parse_json_document(std::string_view text);

}  // namespace sorvane
