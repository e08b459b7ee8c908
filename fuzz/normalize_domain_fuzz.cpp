// Fuzzes normalize_domain with what a user might type. An accepted domain is a
// lower-case ASCII host name of 1 to 253 bytes that normalises to itself.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "blocker/blocking.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

using sorvane::fuzz::check;

// Splits at every dot and keeps empty labels: "a..b" gives "a", "" and "b", and a trailing dot
// gives a last empty label, which the target's check then refuses. The views point into domain,
// which must outlive them.
std::vector<std::string_view> labels_of(std::string_view domain) {
  std::vector<std::string_view> labels;
  for (std::size_t start = 0;;) {
    const std::size_t dot = domain.find('.', start);
    labels.push_back(domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return labels;
    start = dot + 1;
  }
}

bool host_name_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Also true for an empty label, since all_of holds on an empty range; the target checks for empty
// labels before it calls this.
bool all_digits(std::string_view label) {
  return std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view typed(reinterpret_cast<const char*>(data), size);
  const auto domain = sorvane::normalize_domain(typed);
  if (!domain) return 0;

  check(!domain->empty() && domain->size() <= 253, "1 to 253 bytes");
  check(std::all_of(domain->begin(), domain->end(), host_name_byte), "lower-case ASCII letters, digits, '-' and '.'");
  check(!domain->starts_with("www."), "no leading www label");
  const auto labels = labels_of(*domain);
  for (std::string_view label : labels)
    check(!label.empty() && label.front() != '-' && label.back() != '-', "labels are non-empty, no '-' at their ends");
  check(!std::all_of(labels.begin(), labels.end(), all_digits), "not a number or a numeric address");
  // Compares optionals, so a second pass that rejects the domain fails here just like one that
  // alters it.
  check(sorvane::normalize_domain(*domain) == domain, "normalising again gives the same domain");
  return 0;
}
