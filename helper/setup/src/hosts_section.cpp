/*
 * Copies a text line by line and drops each marked section, keeping the other lines byte for byte
 * with their own endings.
 */
#include "hosts_section.hpp"

#include "files.hpp"

namespace sorvane::setup {

namespace {

std::string_view line_body(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<std::string> text_without_section(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  bool inside = false;
  bool found = false;
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t end = text.find('\n', position);
    // One past the newline, so "a\nb" gives "a\n" and then "b"; a last line without a newline
    // still counts.
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(position, end - position);
    position = end;
    std::string_view body = line;
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    body = line_body(body);
    // A second begin line inside a section is dropped with it, and an end line outside one is kept
    // as ordinary text.
    if (!inside && body == kSectionBegin) {
      inside = true;
      found = true;
    } else if (inside && body == kSectionEnd) {
      inside = false;
    } else if (!inside) {
      kept.append(line);
    }
  }
  if (inside) throw SetupError("the sorvane-helper section has no end line");
  if (!found) return std::nullopt;
  return kept;
}

}  // namespace sorvane::setup
