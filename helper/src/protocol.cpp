/*
 * Turns one request line into a Request or a ProtocolError, and results into answer lines.
 * parse_request() checks size, JSON shape, version and operation in that order, and the first
 * failed check decides the error code. set_rules and record_attempt then go to their own parsers,
 * which normalize each domain before it enters Request::domains. No state is kept here between
 * calls.
 */
#include "protocol.hpp"

#include <algorithm>
#include <unordered_set>

#include "domain.hpp"

namespace sorvane::helper {
namespace {

using nlohmann::json;

ProtocolError bad_request(std::string message) { return {"bad_request", std::move(message)}; }

// A client's text quoted in a message: bounded, and printable ASCII only.
std::string quoted_for_message(std::string_view text) {
  constexpr std::size_t kShown = 64;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
    const char c = text[i];
    out.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  }
  if (text.size() > kShown) out.append("...");
  out.push_back('"');
  return out;
}

// The count is the array's raw length, repeats included: 1500 items with 1200 distinct names are
// reported as 1500.
ProtocolError too_many_domains(const json& domains) {
  return {"too_large", "at most " + std::to_string(kMaxDomains) + " sites can be blocked at once; this list has " +
                           std::to_string(domains.size())};
}

ParsedRequest parse_set_rules(const json& request) {
  const auto domains = request.find("domains");
  if (domains == request.end() || !domains->is_array()) return bad_request("\"domains\" must be an array of texts");
  const auto active = request.find("active");
  if (active == request.end() || !active->is_boolean()) return bad_request("\"active\" must be true or false");
  Request parsed{Op::SetRules, {}, active->get<bool>()};
  // Capped because the client picks the array's length: a huge array must not make the helper
  // reserve as much.
  parsed.domains.reserve(std::min(domains->size(), kMaxDomains));
  // Views into parsed.domains, whose storage is reserved above and never moves.
  std::unordered_set<std::string_view> seen;
  seen.reserve(std::min(domains->size(), kMaxDomains));
  for (std::size_t i = 0; i < domains->size(); ++i) {
    const json& item = (*domains)[i];
    if (!item.is_string()) return bad_request("\"domains\" must be an array of texts");
    const std::string& text = item.get_ref<const std::string&>();
    auto name = normalize_domain(text);
    if (!name) {
      return ProtocolError{"invalid_domain",
                           "domain " + std::to_string(i) + " is not a valid name: " + quoted_for_message(text)};
    }
    // Repeats are skipped before the limit is checked, so the 1001st distinct name is refused but
    // a repeat after 1000 names is not.
    if (seen.contains(*name)) continue;
    if (parsed.domains.size() == kMaxDomains) return too_many_domains(*domains);
    parsed.domains.push_back(std::move(*name));
    // The view must be of the stored string, as name has been moved from and ends with this round.
    seen.insert(parsed.domains.back());
  }
  return parsed;
}

// A visit a browser refused itself, to count with the listener's attempts.
ParsedRequest parse_record_attempt(const json& request) {
  const auto domain = request.find("domain");
  if (domain == request.end() || !domain->is_string()) return bad_request("\"domain\" must be a text");
  const std::string& text = domain->get_ref<const std::string&>();
  auto name = normalize_domain(text);
  if (!name) return ProtocolError{"invalid_domain", "the domain is not a valid name: " + quoted_for_message(text)};
  return Request{Op::RecordAttempt, {std::move(*name)}, false};
}

}  // namespace

ParsedRequest parse_request(std::string_view line) {
  if (line.size() > kMaxLineBytes) return ProtocolError{"too_large", "request line over 1 MiB"};
  // A parse failure comes back as a discarded value, not as an exception.
  const json request = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded()) return bad_request("not JSON");
  if (!request.is_object()) return bad_request("a request is a JSON object");
  const auto version = request.find("v");
  // 1.0 parses as a float and fails this check, while 2 passes it and gets unsupported_version
  // below.
  if (version == request.end() || !version->is_number_integer()) return bad_request("\"v\" must be an integer");
  if (*version != kProtocolVersion) return ProtocolError{"unsupported_version", "this helper speaks protocol 1"};
  const auto op = request.find("op");
  if (op == request.end() || !op->is_string()) return bad_request("\"op\" must be a text");
  const std::string& name = op->get_ref<const std::string&>();
  if (name == "ping") return Request{Op::Ping, {}, false};
  if (name == "set_rules") return parse_set_rules(request);
  if (name == "blocked_attempts") return Request{Op::BlockedAttempts, {}, false};
  if (name == "clear_attempts") return Request{Op::ClearAttempts, {}, false};
  if (name == "record_attempt") return parse_record_attempt(request);
  return ProtocolError{"unknown_op", "unknown operation " + quoted_for_message(name)};
}

// dump() without indentation escapes line breaks inside texts, so the closing '\n' is the only one
// and ends the answer. The replace handler swaps invalid UTF-8 for U+FFFD where the default would
// throw.
std::string ok_answer(const nlohmann::json& result) {
  json answer = {{"v", kProtocolVersion}, {"ok", true}, {"result", result}};
  return answer.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
}

std::string error_answer(const ProtocolError& error) {
  json answer = {{"v", kProtocolVersion}, {"ok", false}, {"error", {{"code", error.code}, {"message", error.message}}}};
  return answer.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
}

}  // namespace sorvane::helper
