// Fuzzes the HTTP request head parser with whatever a client may send to port 80.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/listener_parser_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane::helper::attempts;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const NameResult result = fuzz::check_parser(find_http_host, bytes);
  if (result.status != NameStatus::found) return 0;

  // The found name is compared in lower case, so the input is lowered by ASCII rules first;
  // otherwise "Host: Example.COM" would not contain "example.com".
  std::string lowered(bytes);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  fuzz::check(lowered.find(result.name) != std::string::npos, "the name comes from the input");
  // An empty line ends the head, with LF or CRLF line ends: "\r\n\r\n" contains "\n\r\n", so these
  // two searches cover both.
  fuzz::check(bytes.find("\n\n") != std::string_view::npos || bytes.find("\n\r\n") != std::string_view::npos,
              "a name is given only once the head has ended");
  return 0;
}
