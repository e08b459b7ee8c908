/*
 * Runs one table of inputs through normalize_domain and is_valid_domain, so that the two must
 * agree on which names are accepted.
 */
#include "domain.hpp"

#include <gtest/gtest.h>

namespace sorvane::helper {
namespace {

struct DomainCase {
  std::string input;
  // Empty for an input both functions must refuse, otherwise the expected lower-case form.
  std::optional<std::string> normalized;
};

TEST(DomainTest, AcceptsOnlyLettersDigitsHyphensAndDotsWithinLengthLimits) {
  const std::string label63(63, 'a');
  // Three labels of 63 and three dots make 192 characters, and 61 more give 253. name253 + "c" is
  // then refused for its total of 254 alone, as its last label has only 62.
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

}  // namespace
}  // namespace sorvane::helper
