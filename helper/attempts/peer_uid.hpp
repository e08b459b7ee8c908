#pragma once
// Who is connecting: the uid that owns the client's end of an accepted local
// TCP connection.
//
// The client is on this machine, so its socket is in the kernel's table of
// this network namespace: the listener takes the client's address from the
// accepted socket, the address the client connected to from the connection
// tracker (SO_ORIGINAL_DST: the address before a DNAT sent the connection
// here; the socket's own address when no NAT was involved), and asks
// NETLINK_SOCK_DIAG for the socket with exactly that pair of ends. Such a
// lookup needs no privilege.
//
// What is trusted from the answer: it must come from the kernel, describe a
// socket with exactly the ends asked for, not be a listening socket, and still
// be held by a process (an inode). A socket its process already closed
// (orphaned, or in TIME_WAIT, which the kernel reports as uid 0) gives no uid,
// so a client cannot pass for root by closing early.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace sorvane::helper::attempts {

// An IPv4 or IPv6 address and port. IPv4-mapped IPv6 addresses
// (::ffff:a.b.c.d) are kept as IPv4, so both forms of one address compare equal.
struct TcpEndpoint {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> address{};  // the first 4 bytes for IPv4
  std::uint16_t port = 0;                  // host byte order

  std::string text() const;  // "127.0.0.1:80", "[::1]:443"
  friend bool operator==(const TcpEndpoint&, const TcpEndpoint&) = default;
};

// The two ends of an accepted connection as the client sees them.
struct ConnectionEnds {
  TcpEndpoint client;  // the client's own address and port
  TcpEndpoint server;  // what the client connected to (before any DNAT)
};

// The ends of the accepted connection `fd`, or nothing when it is not a
// connected TCP socket over IPv4 or IPv6.
std::optional<ConnectionEnds> connection_ends(int fd);

// The uid owning the client's socket with exactly these ends, or nothing when
// no such socket is held by a process in this network namespace. Tries an
// IPv4 lookup first, then an IPv6 one with the addresses in IPv4-mapped form
// (a v6 socket connected to ::ffff:a.b.c.d).
std::optional<uid_t> socket_owner(const ConnectionEnds& ends);

// Both steps for an accepted connection.
std::optional<uid_t> peer_uid(int fd);

}  // namespace sorvane::helper::attempts
