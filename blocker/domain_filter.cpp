/*
 * Keeps only names made of plain host-name characters, tested byte by byte and without regard to
 * the locale.
 */
#include "blocker/domain_filter.hpp"

#include <algorithm>

namespace sorvane {

bool passes_domain_filter(std::string_view domain) {
  const bool plain = std::all_of(domain.begin(), domain.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
  // The empty check is needed because all_of is true for an empty range.
  return !domain.empty() && domain.size() <= 253 && plain;
}

std::vector<std::string> closable_domains(const std::vector<std::string>& domains) {
  std::vector<std::string> kept;
  for (const auto& domain : domains) {
    if (passes_domain_filter(domain)) kept.push_back(domain);
  }
  return kept;
}

}  // namespace sorvane
