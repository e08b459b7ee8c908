#pragma once
// Invariants both name parsers keep, whatever the bytes.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "helper/attempts/request_name.hpp"
#include "helper/common/domain.hpp"

namespace sorvane::helper::attempts::fuzz {

/// Aborts (a crash libFuzzer reports, with the input saved) when `holds` is false.
inline void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

/// A found name is a normalised host name; other answers carry no name; and
/// prefixes of the input answer "need more" or what the whole input answers.
template <typename Parser>
NameResult check_parser(Parser parse, std::string_view bytes) {
  const NameResult whole = parse(bytes);
  if (whole.status == NameStatus::found) {
    check(normalize_host_name(whole.name) == whole.name, "a found name is a normalised host name");
  } else {
    check(whole.name.empty(), "only a found name is given");
  }
  constexpr std::size_t cuts = 8;
  for (std::size_t i = 1; i < cuts; ++i) {
    const NameResult part = parse(bytes.substr(0, bytes.size() * i / cuts));
    check(part.status == NameStatus::need_more || part == whole, "a prefix's answer stands for the whole input");
  }
  return whole;
}

}  // namespace sorvane::helper::attempts::fuzz
