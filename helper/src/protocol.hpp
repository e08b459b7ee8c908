#pragma once
// Protocol v1: one JSON object per line each way. Parsing a request line is
// pure so it can be fuzzed on its own.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contract/contract.hpp"

namespace sorvane::helper {

inline constexpr int kProtocolVersion = contract::kHelperProtocolVersion;
// A list of the most domains fits in well under a quarter of this.
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;
// The most names one user may block at once. Every name lookup on the machine
// reads the whole hosts file, so this keeps lookups near their usual cost
// (docs/benchmarks.md, "Name lookups").
inline constexpr std::size_t kMaxDomains = 1000;

enum class Op { Ping, SetRules, BlockedAttempts, ClearAttempts, RecordAttempt };

struct Request {
  Op op = Op::Ping;
  std::vector<std::string> domains;  // set_rules: valid, lowercased, no duplicates, first order kept;
                                     // record_attempt: the one domain, valid and lowercased
  bool active = false;               // set_rules
};

struct ProtocolError {
  std::string code;  // not_allowed, bad_request, unsupported_version, unknown_op, invalid_domain, too_large, internal
  std::string message;
};

using ParsedRequest = std::variant<Request, ProtocolError>;

// One request line, without its '\n'.
ParsedRequest parse_request(std::string_view line);

// Answer lines, each ending in '\n'.
std::string ok_answer(const nlohmann::json& result);
std::string error_answer(const ProtocolError& error);

}  // namespace sorvane::helper
