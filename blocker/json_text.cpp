/*
 * Parses with exceptions turned off, so malformed text comes back as a discarded value and is
 * turned into nothing.
 */
#include "blocker/json_text.hpp"

namespace sorvane {

std::optional<Json> parse_json_document(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace sorvane
