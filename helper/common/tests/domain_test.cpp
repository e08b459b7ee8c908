#include "domain.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace sorvane::helper {
namespace {

struct DomainCase {
  std::string input;
  std::optional<std::string> normalized;
};

TEST(DomainTest, AcceptsOnlyLettersDigitsHyphensAndDotsWithinLengthLimits) {
  const std::string label63(63, 'a');
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(name253.size(), 253u);
  const std::vector<DomainCase> cases = {
      {"example.com", "example.com"},
      {"Example.COM", "example.com"},
      {"xn--mnchen-3ya.example", "xn--mnchen-3ya.example"},
      {"a-b.c0", "a-b.c0"},
      {"localhost", "localhost"},
      {label63 + ".com", label63 + ".com"},
      {name253, name253},
      {"", std::nullopt},
      {name253 + "c", std::nullopt},
      {std::string(64, 'a') + ".com", std::nullopt},
      {"münchen.example", std::nullopt},
      {"a_b.example", std::nullopt},
      {"example.com.", std::nullopt},
      {".example.com", std::nullopt},
      {"a..b", std::nullopt},
      {"exa mple.com", std::nullopt},
      {"example.com\n127.0.0.1 evil", std::nullopt},
      {"example.com#x", std::nullopt},
      {std::string("nul\0.com", 8), std::nullopt},
      {"1.2.3.4:80", std::nullopt},
  };
  for (const DomainCase& c : cases) {
    EXPECT_EQ(normalize_domain(c.input), c.normalized) << "input: " << c.input;
    EXPECT_EQ(is_valid_domain(c.input), c.normalized.has_value()) << "input: " << c.input;
  }
}

// Three labels of 63 letters and a last one of `last` letters.
std::string long_name(std::size_t last) {
  return std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(last, 'd');
}

TEST(NormalizeHostName, AcceptsHostNamesOnlyAndLowersThem) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Blocked.Example", "blocked.example"},
      {"blocked.example.", "blocked.example"},
      {"localhost", "localhost"},
      {"xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"-odd-.example", "-odd-.example"},
      {"1.example", "1.example"},
      {std::string(63, 'a') + ".example", std::string(63, 'a') + ".example"},
      {std::string(64, 'a') + ".example", std::nullopt},
      {long_name(61), long_name(61)},  // 253 bytes
      {long_name(62), std::nullopt},   // 254 bytes
      {"", std::nullopt},
      {".", std::nullopt},
      {"a..example", std::nullopt},
      {".example", std::nullopt},
      {"blocked.example..", std::nullopt},
      {"under_score.example", std::nullopt},
      {"space .example", std::nullopt},
      {"caf\xc3\xa9.example", std::nullopt},
      {std::string("nul\0.example", 12), std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"2130706433", std::nullopt},
      {"::1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_host_name(text), expected) << text;
}

}  // namespace
}  // namespace sorvane::helper
