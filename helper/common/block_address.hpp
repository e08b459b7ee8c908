#pragma once
// Where blocked names lead. The hosts section points every blocked name at
// an address of the loopback range that nothing else uses, and the helper's
// firewall table (firewall.hpp) lets only sockets carrying the helper's mark
// answer there: another local user who listens on some port, or on every
// address, never receives a connection meant for a blocked name.

#include <cstdint>
#include <string_view>

namespace sorvane::helper {

inline constexpr std::string_view kBlockAddress = "127.83.86.1";
// The same address for IPv6 lookups: a socket that connects to it speaks
// IPv4 to kBlockAddress, under the same firewall rule. Without an IPv6 line
// an IPv6-only lookup would fall through to DNS.
inline constexpr std::string_view kBlockAddressMapped = "::ffff:127.83.86.1";
// The socket mark of the helper's listening sockets (setting one needs
// CAP_NET_ADMIN, which no other user has).
inline constexpr std::uint32_t kListenerMark = 0x53727661;  // "Srva"

}  // namespace sorvane::helper
