// libFuzzer target: a request line as a client of sorvane-helper may send
// it. Whatever the bytes, parsing never crashes, an accepted set_rules holds
// only valid lowercased names without duplicates, the section rendered from
// them holds only our own lines, and every answer is one line of JSON. The
// same bytes are also taken as a hosts file: putting a section in, or taking
// it out, a second time changes nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_set>

#include "block_address.hpp"
#include "domain.hpp"
#include "hosts_section.hpp"
#include "protocol.hpp"

namespace {

using namespace sorvane::helper;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_answer_line(const std::string& answer) {
  check(!answer.empty() && answer.back() == '\n' && answer.find('\n') == answer.size() - 1);
  check(!nlohmann::json::parse(answer, nullptr, false).is_discarded());
}

void check_rules(const Request& request) {
  check(request.domains.size() <= kMaxDomains);
  std::unordered_set<std::string> seen;
  for (const std::string& name : request.domains) {
    check(is_valid_domain(name));
    for (char c : name) check(!(c >= 'A' && c <= 'Z'));
    check(seen.insert(name).second);
  }
  const std::string section = render_section(request.domains);
  std::string_view rest = section;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    check(newline != std::string_view::npos);
    const std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline + 1);
    if (line == kSectionBegin || line == kSectionEnd) continue;
    // The blocking address or its IPv6 form, a name, and maybe its www. twin.
    std::string_view names;
    for (const std::string_view address : {kBlockAddress, kBlockAddressMapped}) {
      if (line.starts_with(address) && line.size() > address.size() && line[address.size()] == ' ')
        names = line.substr(address.size() + 1);
    }
    const auto blank = names.find(' ');
    const std::string_view name = names.substr(0, blank);
    check(is_valid_domain(name));
    if (blank != std::string_view::npos) check(names.substr(blank + 1) == "www." + std::string(name));
  }
}

void check_hosts_text(std::string_view hosts, const std::string& section) {
  const std::string with = with_section(hosts, section);
  check(with_section(with, section) == with);
  const std::string without = with_section(with, "");
  check(with_section(without, "") == without);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const ParsedRequest parsed = parse_request(line);
  std::string section = render_section({"fuzz.example", "www.fuzz.example", "b.example"});
  if (const auto* request = std::get_if<Request>(&parsed)) {
    if (request->op == Op::SetRules) {
      check_rules(*request);
      section = render_section(request->domains);
    }
    check_answer_line(ok_answer(nullptr));
  } else {
    const auto& error = std::get<ProtocolError>(parsed);
    check(!error.code.empty());
    check_answer_line(error_answer(error));
  }
  if (size < 64 * 1024) check_hosts_text(line, section);
  return 0;
}
