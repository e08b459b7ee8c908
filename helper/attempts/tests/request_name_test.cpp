/*
 * Checks the two parsers that take a host name from the first bytes a client sends:
 * find_http_host() for a request head and find_tls_server_name() for a ClientHello. Tables of
 * inputs and expected results are parsed whole and then prefix by prefix, as a reader would see
 * the bytes arrive. Good hellos are built from a HelloShape; bad ones come from odd shapes or from
 * bytes patched at computed offsets, which depend on the default shape. The last test runs the
 * prefix check over captured files.
 */
#include "helper/attempts/request_name.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "helper/attempts/tests/client_hello.hpp"

namespace sorvane::helper::attempts {

// How GoogleTest shows a result (found by argument-dependent lookup).
void PrintTo(const NameResult& result, std::ostream* out);
void PrintTo(const NameResult& result, std::ostream* out) {
  // Indexed by the numeric value of the status, so the strings have to keep the order of the
  // NameStatus enumerators.
  static const char* const names[] = {"need_more", "found", "none"};
  *out << names[static_cast<int>(result.status)] << " \"" << result.name << '"';
}

namespace {

using testing::client_hello;
using testing::client_hello_body;
using testing::client_hello_message;
using testing::handshake_message;
using testing::HelloShape;
using testing::in_records;

// The bytes are a std::string because hellos contain zero bytes. The expected name is the
// normalized one: lower case, without port or trailing dot.
struct Case {
  std::string label;
  std::string bytes;
  NameResult expected;
};

NameResult found(std::string name) { return {NameStatus::found, std::move(name)}; }
// The two answers without a name differ in what follows: need_more may still change as bytes
// arrive, while none is a final refusal.
const NameResult need_more{NameStatus::need_more, {}};
const NameResult none{NameStatus::none, {}};

// Every prefix answers "need more" or the final answer, and once it answers,
// longer prefixes keep that answer.
template <typename Parser>
void expect_stable_over_prefixes(Parser parse, const Case& c) {
  bool answered = false;
  // Runs from the empty prefix to the whole input. The "plain" request has 41 bytes, so it is
  // parsed 42 times, with lengths 0 to 41. Bytes after the head, such as the "abc" body of the
  // POST case, must not change the answer either.
  for (std::size_t length = 0; length <= c.bytes.size(); ++length) {
    const NameResult result = parse(std::string_view(c.bytes).substr(0, length));
    if (answered || result.status != NameStatus::need_more) {
      // ASSERT leaves the helper at the first wrong prefix, so a broken case gives one message
      // instead of one per remaining length.
      ASSERT_EQ(result, c.expected) << c.label << ", first " << length << " bytes";
      answered = true;
    }
  }
}

TEST(FindHttpHost, ReadsTheHostOfARequestHead) {
  const std::vector<Case> cases = {
      {"plain", "GET / HTTP/1.1\r\nHost: blocked.example\r\n\r\n", found("blocked.example")},
      {"name and value in capitals", "GET / HTTP/1.1\r\nHOST: Blocked.EXAMPLE\r\n\r\n", found("blocked.example")},
      {"port", "GET / HTTP/1.1\r\nhost: blocked.example:8080\r\n\r\n", found("blocked.example")},
      {"empty port", "GET / HTTP/1.1\r\nHost: blocked.example:\r\n\r\n", found("blocked.example")},
      {"trailing dot", "GET / HTTP/1.1\r\nHost: blocked.example.\r\n\r\n", found("blocked.example")},
      {"blanks around the value", "GET / HTTP/1.1\r\nHost:\t blocked.example \t\r\n\r\n", found("blocked.example")},
      {"among other headers",
       "POST /form?a=1 HTTP/1.1\r\nUser-Agent: x/1\r\nAccept: */*\r\nHost: www.blocked.example\r\n"
       "Content-Length: 3\r\n\r\nabc",
       found("www.blocked.example")},
      {"HTTP/1.0", "GET / HTTP/1.0\r\nHost: blocked.example\r\n\r\n", found("blocked.example")},
      {"bare line feeds", "GET / HTTP/1.1\nHost: blocked.example\n\n", found("blocked.example")},
      {"blank lines before the request", "\r\n\r\nGET / HTTP/1.1\r\nHost: blocked.example\r\n\r\n",
       found("blocked.example")},
      {"absolute form wins over Host", "GET http://Abs.Example:81/x?y HTTP/1.1\r\nHost: other.example\r\n\r\n",
       found("abs.example")},
      {"absolute form without Host", "GET https://abs.example HTTP/1.1\r\n\r\n", found("abs.example")},
      {"CONNECT", "CONNECT blocked.example:443 HTTP/1.1\r\n\r\n", found("blocked.example")},
  };
  for (const Case& c : cases) {
    // The whole input is compared separately because the prefix check accepts a parser that keeps
    // answering need_more.
    EXPECT_EQ(find_http_host(c.bytes), c.expected) << c.label;
    expect_stable_over_prefixes(find_http_host, c);
  }
}

TEST(FindHttpHost, RefusesHeadsWithoutAUsableHost) {
  // Doubt leads to none, not to a guess: two Hosts are refused without choosing one, and an IPv6
  // target is refused although a usable Host follows. Limits are tried just beyond their edge: a
  // label of 64 characters where DNS allows 63, a port of six digits where 65535 has five. The
  // overlong method has no line end, so it must be refused without waiting for one.
  const std::vector<Case> cases = {
      {"TLS on the HTTP port", client_hello(), none},
      {"no Host", "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", none},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a.example\r\nhost: b.example\r\n\r\n", none},
      {"empty Host", "GET / HTTP/1.1\r\nHost: \r\n\r\n", none},
      {"IPv4 literal", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", none},
      {"IPv6 literal", "GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", none},
      {"port with letters", "GET / HTTP/1.1\r\nHost: a.example:http\r\n\r\n", none},
      {"port too long", "GET / HTTP/1.1\r\nHost: a.example:123456\r\n\r\n", none},
      {"two colons", "GET / HTTP/1.1\r\nHost: a.example:80:80\r\n\r\n", none},
      {"junk in the name", "GET / HTTP/1.1\r\nHost: a_b.example\r\n\r\n", none},
      {"label too long", "GET / HTTP/1.1\r\nHost: " + std::string(64, 'a') + ".example\r\n\r\n", none},
      {"blank before the colon", "GET / HTTP/1.1\r\nHost : a.example\r\n\r\n", none},
      {"folded header", "GET / HTTP/1.1\r\nAccept: a\r\n b\r\nHost: a.example\r\n\r\n", none},
      {"header without colon", "GET / HTTP/1.1\r\nHost a.example\r\n\r\n", none},
      {"HTTP/2 version", "GET / HTTP/2.0\r\nHost: a.example\r\n\r\n", none},
      {"HTTP/0.9", "GET /\r\n\r\n", none},
      {"junk in the method", "G(T / HTTP/1.1\r\nHost: a.example\r\n\r\n", none},
      {"method too long", std::string(40, 'A'), none},
      {"line starts with a blank", " GET / HTTP/1.1\r\n", none},
      {"blank in the target", "GET /a b HTTP/1.1\r\nHost: a.example\r\n\r\n", none},
      {"userinfo in the target", "GET http://user@a.example/ HTTP/1.1\r\n\r\n", none},
      {"absolute form with IPv6", "GET http://[::1]/ HTTP/1.1\r\nHost: a.example\r\n\r\n", none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_http_host(c.bytes), c.expected) << c.label;
    // This also catches an answer given too soon: with two Hosts, a prefix that ends before the
    // second must not yet report a.example.
    expect_stable_over_prefixes(find_http_host, c);
  }
}

TEST(FindHttpHost, WaitsForTheEndOfTheHead) {
  // Even a complete Host line is not enough, since a second one could still follow and turn the
  // answer into none. Blank lines alone are no head, because they may precede a request.
  for (const std::string bytes : {"", "GE", "GET / HTTP/1.1", "GET / HTTP/1.1\r\nHost: a.example\r\n",
                                  "GET / HTTP/1.1\r\nHost: a.example\r\n\r", "\r\n\r\n"})
    EXPECT_EQ(find_http_host(bytes), need_more) << bytes;
}

TEST(FindTlsServerName, ReadsTheServerNameOfAClientHello) {
  HelloShape upper;
  upper.server_names = {{0, "Blocked.EXAMPLE."}};
  HelloShape no_session;
  no_session.session_id_length = 0;
  HelloShape first;
  first.extensions_before_server_name = 0;
  HelloShape other_type_first;
  // Type 0 is host_name; the entry of type 7 has to be stepped over by its length to reach the
  // second one.
  other_type_first.server_names = {{7, "ignored"}, {0, "second.example"}};
  HelloShape many_suites;
  many_suites.cipher_suite_count = 3000;  // the hello spans records

  // With 7 bytes per record, the 15 bytes of "blocked.example" are spread over at least three
  // records, so the parser has to join the payloads before it reads the name.
  const std::vector<Case> cases = {
      {"plain", client_hello(), found("blocked.example")},
      {"capitals and a trailing dot", client_hello(upper), found("blocked.example")},
      {"no session id", client_hello(no_session), found("blocked.example")},
      {"server_name first", client_hello(first), found("blocked.example")},
      {"other name types are skipped", client_hello(other_type_first), found("second.example")},
      {"split into small records", in_records(client_hello_message(), 7), found("blocked.example")},
      {"larger than one record", client_hello(many_suites), found("blocked.example")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_tls_server_name(c.bytes), c.expected) << c.label;
    expect_stable_over_prefixes(find_tls_server_name, c);
  }
}

// Works on a copy, so one plain hello serves several cases. at() throws on an offset beyond the
// end instead of writing there.
std::string with_byte(std::string bytes, std::size_t at, char value) {
  bytes.at(at) = value;
  return bytes;
}

TEST(FindTlsServerName, RefusesHellosWithoutAUsableName) {
  HelloShape no_name;
  no_name.server_names = {};
  HelloShape no_extensions;
  no_extensions.any_extensions = false;
  HelloShape ip;
  ip.server_names = {{0, "127.0.0.1"}};
  HelloShape empty_name;
  empty_name.server_names = {{0, ""}};
  HelloShape junk;
  junk.server_names = {{0, "a_b.example"}};
  HelloShape only_other_types;
  only_other_types.server_names = {{1, "blocked.example"}};
  HelloShape long_session;
  // One more than the 32 bytes TLS allows for a session id.
  long_session.session_id_length = 33;

  // Offsets into a plain hello in one record: 5 record header, 4 handshake
  // header, 2 version, 32 random, then the session id length.
  const std::string plain = client_hello();
  // With the default 32-byte session id this is offset 43, and the cipher suite length follows at
  // 76. A change to the defaults of HelloShape moves these offsets.
  const std::size_t session_id_at = 5 + 4 + 2 + 32;
  const std::size_t suites_at = session_id_at + 1 + 32;
  // Two length bytes and 16 suites of two bytes each put this at 110. One length byte and one
  // compression method then put the extensions length at 112.
  const std::size_t compression_at = suites_at + 2 + 32;
  const std::size_t extensions_at = compression_at + 2;

  // The body lacks the 9 bytes of record and handshake headers, so the extensions length sits at
  // 112 - 9 = 103. Its two bytes become 0xffff, or 65535, and the rest resumes at 105. The headers
  // are built around the changed body, so theirs are still right and only the inner length is
  // wrong.
  std::string body = client_hello_body({});
  const std::string oversized_extensions =
      in_records(handshake_message(1, body.substr(0, extensions_at - 9) + "\xff\xff" + body.substr(extensions_at - 7)));

  // Most patched cases change a single field of the plain hello. Record type 21 is an alert where
  // 22 is a handshake, and a suite length of 31 cannot hold two-byte suites. The overlong record
  // declares 0x4001, or 16385 bytes, one above the limit of 16384. The empty record's literal
  // needs its explicit length of 5, as it would otherwise end at its first zero byte.
  const std::vector<Case> cases = {
      {"HTTP on the TLS port", "GET / HTTP/1.1\r\nHost: blocked.example\r\n\r\n", none},
      {"alert record", with_byte(plain, 0, 21), none},
      {"record version 2", with_byte(plain, 1, 2), none},
      {"SSL 2 style hello", "\x80\x2e\x01\x03\x01", none},
      {"empty record", std::string("\x16\x03\x01\x00\x00", 5) + plain, none},
      {"record longer than allowed", "\x16\x03\x01\x40\x01" + plain.substr(5), none},
      {"server hello", in_records(handshake_message(2, client_hello_body({}))), none},
      {"no server_name", client_hello(no_name), none},
      {"no extensions at all", client_hello(no_extensions), none},
      {"IP literal", client_hello(ip), none},
      {"empty name", client_hello(empty_name), none},
      {"junk in the name", client_hello(junk), none},
      {"no host_name entry", client_hello(only_other_types), none},
      {"session id too long", client_hello(long_session), none},
      {"odd cipher suite length", with_byte(plain, suites_at + 1, 31), none},
      {"no cipher suites", with_byte(with_byte(plain, suites_at, 0), suites_at + 1, 0), none},
      {"no compression methods", with_byte(plain, compression_at, 0), none},
      {"extensions longer than the hello", oversized_extensions, none},
      {"non-handshake record inside the hello",
       in_records(client_hello_message(), 30).substr(0, 35) + "\x17\x03\x03\x00\x05hello", none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_tls_server_name(c.bytes), c.expected) << c.label;
    expect_stable_over_prefixes(find_tls_server_name, c);
  }
}

TEST(FindTlsServerName, RefusesLengthsThatBreakOutOfTheirEnclosure) {
  // Each nested length of the server_name extension in turn made 256 larger,
  // beyond what encloses it.
  const std::string message = client_hello_message(HelloShape{.server_names = {{0, "blocked.example"}},
                                                              .session_id_length = 0,
                                                              .cipher_suite_count = 1,
                                                              .extensions_before_server_name = 0,
                                                              .any_extensions = true});
  // The search starts at offset 47, the first extension: 4 bytes of handshake header, 2 version,
  // 32 random, 1 session id length, 2 suites length, 2 for the one suite, 2 compression and 2
  // extensions length. Starting earlier could hit other zero bytes.
  const std::size_t server_name_at = message.find(std::string("\x00\x00", 2), 4 + 2 + 32 + 1 + 2 + 2 + 2 + 2);
  ASSERT_NE(server_name_at, std::string::npos);
  // The layout from here is type (2 bytes), extension length (2), list length (2), name type (1)
  // and name length (2), so each offset points at the high byte of a length.
  const std::size_t extension_length_at = server_name_at + 2;
  const std::size_t list_length_at = server_name_at + 4;
  const std::size_t name_length_at = server_name_at + 7;
  for (const std::size_t at : {extension_length_at, list_length_at, name_length_at}) {
    std::string bad = message;
    // Adding 1 to the high byte turns the name length 15 into 271, the list length 18 into 274 and
    // the extension length 20 into 276. The records are built afterwards, so their own lengths
    // stay right.
    bad[at] = static_cast<char>(bad[at] + 1);
    EXPECT_EQ(find_tls_server_name(in_records(bad)), none) << "length at " << at;
  }
}

TEST(FindTlsServerName, WaitsForMoreOfAHugeDeclaredHello) {
  // A hello that claims 16 MiB: the parser keeps asking, the reader's cap ends it.
  std::string message = client_hello_message();
  // Bytes 1 to 3 of the handshake header are its 24-bit length, here 16777215.
  message[1] = message[2] = message[3] = '\xff';
  EXPECT_EQ(find_tls_server_name(in_records(message).substr(0, 30)), need_more);
  // The last one is a record header that still lacks its fifth byte, so the record's length is not
  // known yet.
  for (const std::string& bytes : {std::string(), std::string("\x16"), std::string("\x16\x03\x01\x02")})
    EXPECT_EQ(find_tls_server_name(bytes), need_more);
}

// A file that cannot be opened gives an empty string, not an error; the caller has to check for
// that.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The fuzzers' seeds are requests and hellos captured from curl and openssl
// s_client (TLS 1.3, TLS 1.2, no server name) plus a few written by hand.
TEST(CapturedRequests, GiveTheNamesTheClientsAskedFor) {
  const std::filesystem::path corpus = SORVANE_ATTEMPTS_CORPUS;
  // The flag selects the parser: true for TLS records, false for HTTP heads.
  const std::vector<std::tuple<std::string, bool, NameResult>> cases = {
      {"http_host/curl.txt", false, found("blocked.example")},
      {"http_host/browser.txt", false, found("www.blocked.example")},
      {"http_host/absolute_form.txt", false, found("blocked.example")},
      {"http_host/connect.txt", false, found("blocked.example")},
      {"http_host/http10_line_feeds.txt", false, found("blocked.example")},
      {"http_host/post_with_body.txt", false, found("blocked.example")},
      {"http_host/two_hosts.txt", false, none},
      {"http_host/ipv6_literal.txt", false, none},
      {"tls_sni/openssl_tls13.bin", true, found("blocked.example")},
      {"tls_sni/openssl_tls12.bin", true, found("www.blocked.example")},
      {"tls_sni/openssl_no_server_name.bin", true, none},
      {"tls_sni/curl_capitals.bin", true, found("blocked.example")},
      {"tls_sni/split_records.bin", true, found("blocked.example")},
  };
  for (const auto& [file, tls, expected] : cases) {
    const Case c{file, file_bytes(corpus / file), expected};
    // Without this, a missing file would only be parsed as the empty prefix, answer need_more and
    // pass unnoticed.
    ASSERT_FALSE(c.bytes.empty()) << file;
    if (tls) {
      expect_stable_over_prefixes(find_tls_server_name, c);
    } else {
      expect_stable_over_prefixes(find_http_host, c);
    }
  }
}

}  // namespace
}  // namespace sorvane::helper::attempts
