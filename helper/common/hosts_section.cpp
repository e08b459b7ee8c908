#include "hosts_section.hpp"

#include <optional>
#include <unordered_set>

#include "block_address.hpp"
#include "domain.hpp"

namespace sorvane::helper {
namespace {

struct Line {
  std::size_t begin;      // offset of the first byte
  std::size_t end;        // offset past the '\n', or the end of the text
  std::string_view text;  // without the '\n' and a '\r' before it
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t newline = text.find('\n', pos);
    const std::size_t stop = newline == std::string_view::npos ? text.size() : newline;
    std::string_view content = text.substr(pos, stop - pos);
    if (content.ends_with('\r')) content.remove_suffix(1);
    const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    lines.push_back({pos, next, content});
    pos = next;
  }
  return lines;
}

std::string_view trim_trailing_blanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_begin(const Line& line) { return trim_trailing_blanks(line.text) == kSectionBegin; }
bool is_end(const Line& line) { return trim_trailing_blanks(line.text) == kSectionEnd; }

// The lines we write: the blocking address (or its IPv6 form), one blank, a
// valid name and maybe its www. twin; and those of earlier versions, which
// mapped one name to 127.0.0.1 or ::1.
bool is_our_mapping(const Line& line) {
  const std::string_view text = trim_trailing_blanks(line.text);
  const auto names_after = [&](std::string_view address) -> std::optional<std::string_view> {
    if (!text.starts_with(address) || text.size() <= address.size() || text[address.size()] != ' ') return {};
    return text.substr(address.size() + 1);
  };
  for (const std::string_view address : {kBlockAddress, kBlockAddressMapped}) {
    const auto names = names_after(address);
    if (!names) continue;
    const auto blank = names->find(' ');
    const std::string_view name = names->substr(0, blank);
    if (blank == std::string_view::npos) return is_valid_domain(name);
    return is_valid_domain(name) && names->substr(blank + 1) == "www." + std::string(name);
  }
  for (const std::string_view address : {std::string_view("127.0.0.1"), std::string_view("::1")}) {
    if (const auto name = names_after(address)) return is_valid_domain(*name);
  }
  return false;
}

struct Span {
  std::size_t first;  // index of the first line
  std::size_t last;   // index past the last line
};

std::vector<Span> find_sections(const std::vector<Line>& lines) {
  std::vector<Span> spans;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (is_end(lines[i])) {
      spans.push_back({i, i + 1});
      ++i;
      continue;
    }
    if (!is_begin(lines[i])) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < lines.size() && !is_end(lines[j]) && !is_begin(lines[j])) ++j;
    if (j < lines.size() && is_end(lines[j])) {
      spans.push_back({i, j + 1});
      i = j + 1;
      continue;
    }
    // No end marker: own only the mapping lines of our form right after it.
    std::size_t k = i + 1;
    while (k < lines.size() && is_our_mapping(lines[k])) ++k;
    spans.push_back({i, k});
    i = k;
  }
  return spans;
}

}  // namespace

std::string render_section(const std::vector<std::string>& domains) {
  if (domains.empty()) return {};
  // Views into `domains`, so no name is copied: the list's own names, and
  // those already written.
  std::unordered_set<std::string_view> listed(domains.begin(), domains.end());
  std::unordered_set<std::string_view> written;
  written.reserve(domains.size());
  std::string out;
  out.reserve(domains.size() * 2 * (kBlockAddressMapped.size() + 40) + 128);
  std::string names;
  out.append(kSectionBegin).push_back('\n');
  for (const std::string& domain : domains) {
    if (!written.insert(domain).second) continue;
    names.assign(domain);
    // The www. twin shares the line, unless the list names it itself (it
    // gets its own line there) or it would pass 253 bytes.
    if (!domain.starts_with("www.") && domain.size() + 4 <= kMaxDomainLength) {
      const std::string twin = "www." + domain;
      if (!listed.contains(twin)) names.append(" ").append(twin);
    }
    out.append(kBlockAddress).append(" ").append(names).push_back('\n');
    out.append(kBlockAddressMapped).append(" ").append(names).push_back('\n');
  }
  out.append(kSectionEnd).push_back('\n');
  return out;
}

std::string with_section(std::string_view hosts, std::string_view section) {
  const std::vector<Line> lines = split_lines(hosts);
  const std::vector<Span> spans = find_sections(lines);
  std::string out;
  out.reserve(hosts.size() + section.size() + 1);
  std::size_t copied_to = 0;  // byte offset in `hosts`
  bool placed = false;
  for (const Span& span : spans) {
    out.append(hosts.substr(copied_to, lines[span.first].begin - copied_to));
    if (!placed) {
      out.append(section);
      placed = true;
    }
    copied_to = lines[span.last - 1].end;
  }
  out.append(hosts.substr(copied_to));
  if (!placed && !section.empty()) {
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    out.append(section);
  }
  return out;
}

}  // namespace sorvane::helper
