#pragma once
// The helper's netfilter table (`ip sorvane_helper`), through libnftables.
//
// While names are blocked it holds two chains:
// - the guard, on input: a packet for the blocking address is refused unless
//   the socket it reaches carries the helper's mark, and anything but TCP is
//   refused there;
// - the redirect, on output: connections to the blocking address on the web
//   ports (80, 443) go to the attempt listener's own sockets, which listen on
//   ports the kernel picked, so the helper never holds ports 80 and 443 that
//   a user's own server may want.
// The table outlives the helper (a stop keeps the hosts section too) and is
// deleted when blocking ends and by `remove-section`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "failure.hpp"

namespace sorvane::helper {

struct PortRedirect {
  std::uint16_t from;  // the port clients connect to
  std::uint16_t to;    // the listener's port on the blocking address
};

// The whole ruleset text for these redirects (none: the guard alone).
std::string firewall_ruleset(const std::vector<PortRedirect>& redirects);

class Firewall {
 public:
  // Replaces the table in one transaction.
  [[nodiscard]] std::optional<Failure> set(const std::vector<PortRedirect>& redirects);
  // Deletes the table; also fine when there is none.
  [[nodiscard]] std::optional<Failure> remove();
};

struct MarkedListener {
  int fd;              // listening, non-blocking, close-on-exec; the caller closes it
  std::uint16_t port;  // the port the kernel picked
};

// A listening TCP socket on the blocking address with a port the kernel picks,
// marked as the helper's.
Result<MarkedListener> open_marked_listener();

}  // namespace sorvane::helper
