// Fuzzes the ClientHello server name parser with whatever a client may send to
// port 443.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/listener_parser_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane::helper::attempts;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const NameResult result = fuzz::check_parser(find_tls_server_name, bytes);
  if (result.status == NameStatus::found)
    fuzz::check(size > 5 + 4 + 2 + 32 + 1 + 2 + 2 + 1 + 1 + 2, "a name needs a whole hello up to its extensions");
  if (size > 0 && data[0] != 22) fuzz::check(result.status == NameStatus::none, "only handshake records are read");
  return 0;
}
