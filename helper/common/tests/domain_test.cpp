/*
 * Runs one table of names through normalize_domain, is_valid_domain and normalize_host_name. Each
 * row holds the input and the normalized result expected from the two normalizers, with nullopt
 * for a refusal. is_valid_domain has no column, because it must accept exactly what
 * normalize_domain gives a value for, capitals included.
 */
#include "domain.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sorvane::helper {
namespace {

// One name, as a domain for the hosts section and as a name a client asked
// for (which may end in one dot and may not be an IPv4 literal).
struct DomainCase {
  std::string input;
  std::optional<std::string> as_domain;
  std::optional<std::string> as_host_name;
};

TEST(DomainTest, AcceptsOnlyLettersDigitsHyphensAndDotsWithinLengthLimits) {
  const std::string label63(63, 'a');
  // Three labels of 63, three dots and 61 more make 189 + 3 + 61 = 253 bytes, the longest name
  // allowed.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(name253.size(), 253u);
  const std::optional<std::string> none;
  const std::vector<DomainCase> cases = {
      {"example.com", "example.com", "example.com"},
      {"Example.COM", "example.com", "example.com"},
      {"xn--mnchen-3ya.example", "xn--mnchen-3ya.example", "xn--mnchen-3ya.example"},
      {"a-b.c0", "a-b.c0", "a-b.c0"},
      {"-odd-.example", "-odd-.example", "-odd-.example"},
      {"1.example", "1.example", "1.example"},
      {"localhost", "localhost", "localhost"},
      {label63 + ".com", label63 + ".com", label63 + ".com"},
      {name253, name253, name253},
      {name253 + ".", none, name253},
      {"example.com.", none, "example.com"},
      {"127.0.0.1", "127.0.0.1", none},
      {"2130706433", "2130706433", none},
      {"", none, none},
      {".", none, none},
      {name253 + "c", none, none},
      {std::string(64, 'a') + ".com", none, none},
      {"münchen.example", none, none},
      {"a_b.example", none, none},
      {".example.com", none, none},
      {"example.com..", none, none},
      {"a..b", none, none},
      {"exa mple.com", none, none},
      {"example.com\n127.0.0.1 evil", none, none},
      {"example.com#x", none, none},
      {std::string("nul\0.com", 8), none, none},
      {"1.2.3.4:80", none, none},
      {"::1", none, none},
  };
  for (const DomainCase& c : cases) {
    EXPECT_EQ(normalize_domain(c.input), c.as_domain) << "input: " << c.input;
    EXPECT_EQ(is_valid_domain(c.input), c.as_domain.has_value()) << "input: " << c.input;
    EXPECT_EQ(normalize_host_name(c.input), c.as_host_name) << "input: " << c.input;
  }
}

}  // namespace
}  // namespace sorvane::helper
