/*
 * Finds which uid holds the client end of a TCP connection made on this machine, starting from the
 * server's socket. connection_ends reads the two addresses as the client sees them, socket_owner
 * asks the kernel's socket diagnostics over netlink for the socket with those ends, and
 * trusted_uid checks that the answer describes that very socket. Addresses are brought to one form
 * on the way in, so both sides can be compared directly. A step that fails yields nullopt, so a
 * caller gets no uid instead of a guessed one.
 */
#include "helper/attempts/peer_uid.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace sorvane::helper::attempts {

namespace {

// SO_ORIGINAL_DST (linux/netfilter_ipv4.h) and IP6T_SO_ORIGINAL_DST
// (linux/netfilter_ipv6/ip6_tables.h) share this number; those headers do
// not mix well with the C library's.
constexpr int original_destination_option = 80;

constexpr std::array<std::uint8_t, 12> v4_mapped_prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Fills the first 4 address bytes and leaves the rest as TcpEndpoint initialises them. Ports are
// kept in host order from here on.
TcpEndpoint ipv4_endpoint(const void* address_bytes, std::uint16_t port_in_network_order) {
  TcpEndpoint endpoint;
  std::memcpy(endpoint.address.data(), address_bytes, 4);
  endpoint.port = ntohs(port_in_network_order);
  return endpoint;
}

TcpEndpoint ipv6_endpoint(const void* address_bytes, std::uint16_t port_in_network_order) {
  const auto* bytes = static_cast<const std::uint8_t*>(address_bytes);
  if (std::memcmp(bytes, v4_mapped_prefix.data(), v4_mapped_prefix.size()) == 0)
    return ipv4_endpoint(bytes + v4_mapped_prefix.size(), port_in_network_order);
  TcpEndpoint endpoint;
  endpoint.ipv6 = true;
  std::memcpy(endpoint.address.data(), bytes, 16);
  endpoint.port = ntohs(port_in_network_order);
  return endpoint;
}

std::optional<TcpEndpoint> endpoint_of(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    return ipv4_endpoint(&v4.sin_addr, v4.sin_port);
  }
  if (storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    return ipv6_endpoint(&v6.sin6_addr, v6.sin6_port);
  }
  return std::nullopt;
}

// The 16-byte form of an address: IPv4 as ::ffff:a.b.c.d.
std::array<std::uint8_t, 16> as_ipv6_bytes(const TcpEndpoint& endpoint) {
  if (endpoint.ipv6) return endpoint.address;
  std::array<std::uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), v4_mapped_prefix.data(), v4_mapped_prefix.size());
  std::memcpy(bytes.data() + v4_mapped_prefix.size(), endpoint.address.data(), 4);
  return bytes;
}

using SocketAddressQuery = int (*)(int, sockaddr*, socklen_t*);

std::optional<TcpEndpoint> queried_endpoint(int fd, SocketAddressQuery query) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (query(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::nullopt;
  return endpoint_of(storage);
}

// Where the client's packets were addressed before a DNAT; the socket's own
// address when the connection tracker knows no NAT for it.
std::optional<TcpEndpoint> original_destination(int fd, const TcpEndpoint& client) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  // Chosen by the folded client address, not by the socket's family: an AF_INET6 socket carrying
  // IPv4 traffic must ask at the IPv4 level, where its connection is tracked.
  const int level = client.ipv6 ? SOL_IPV6 : SOL_IP;
  if (::getsockopt(fd, level, original_destination_option, &storage, &length) == 0) {
    if (auto endpoint = endpoint_of(storage)) return endpoint;
  }
  return queried_endpoint(fd, ::getsockname);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

// A constant is enough, because each lookup opens its own socket and sends a single request on it.
constexpr std::uint32_t request_sequence = 1;

DiagRequest exact_lookup_request(const ConnectionEnds& ends, int family) {
  DiagRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;  // no NLM_F_DUMP: one socket, found by its ends
  message.header.nlmsg_seq = request_sequence;
  inet_diag_req_v2& request = message.request;
  request.sdiag_family = static_cast<std::uint8_t>(family);
  request.sdiag_protocol = IPPROTO_TCP;
  // One bit per TCP state, all set, so the request excludes none; trusted_uid sorts out unsuitable
  // states afterwards.
  request.idiag_states = ~0U;
  // The socket's own side is "src": the client's address.
  request.id.idiag_sport = htons(ends.client.port);
  request.id.idiag_dport = htons(ends.server.port);
  if (family == AF_INET) {
    std::memcpy(request.id.idiag_src, ends.client.address.data(), 4);
    std::memcpy(request.id.idiag_dst, ends.server.address.data(), 4);
  } else {
    // IPv4 ends go out in mapped form here, which is how an AF_INET6 socket talking IPv4 holds its
    // addresses.
    std::memcpy(request.id.idiag_src, as_ipv6_bytes(ends.client).data(), 16);
    std::memcpy(request.id.idiag_dst, as_ipv6_bytes(ends.server).data(), 16);
  }
  // The kernel's cookie for the socket is not known here; this value tells it to match on the ends
  // alone.
  request.id.idiag_cookie[0] = request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return message;
}

// The uid in an answer that describes a socket with exactly `ends`, held by a
// process.
std::optional<uid_t> trusted_uid(const inet_diag_msg& answer, const ConnectionEnds& ends) {
  TcpEndpoint local;
  TcpEndpoint remote;
  if (answer.idiag_family == AF_INET) {
    local = ipv4_endpoint(answer.id.idiag_src, answer.id.idiag_sport);
    remote = ipv4_endpoint(answer.id.idiag_dst, answer.id.idiag_dport);
  } else if (answer.idiag_family == AF_INET6) {
    local = ipv6_endpoint(answer.id.idiag_src, answer.id.idiag_sport);
    remote = ipv6_endpoint(answer.id.idiag_dst, answer.id.idiag_dport);
  } else {
    return std::nullopt;
  }
  // The socket sought is the client's, so its local end is ends.client and its remote end is
  // ends.server, the reverse of the server's view.
  if (local != ends.client || remote != ends.server) return std::nullopt;
  // The kernel's lookup can fall back to a listener on the same port, whose owner need not be the
  // client. Inode 0 marks a socket no process holds any more, such as one in TIME_WAIT; its uid
  // reads 0 and would pass for root.
  if (answer.idiag_state == TCP_LISTEN || answer.idiag_inode == 0) return std::nullopt;
  return static_cast<uid_t>(answer.idiag_uid);
}

std::optional<uid_t> lookup(const ConnectionEnds& ends, int family) {
  // The AF_INET request copies only 4 address bytes, so an IPv6 address would be cut short and
  // could name another connection.
  if (family == AF_INET && (ends.client.ipv6 || ends.server.ipv6)) return std::nullopt;
  const FileDescriptor netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (netlink.get() < 0) return std::nullopt;
  // Connected to the kernel, the socket takes no message from another process.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::connect(netlink.get(), reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) != 0) return std::nullopt;
  // The kernel answers while handling the request; this only bounds the odd case.
  const timeval bound{1, 0};
  ::setsockopt(netlink.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);

  const DiagRequest request = exact_lookup_request(ends, family);
  if (::send(netlink.get(), &request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)) return std::nullopt;

  alignas(nlmsghdr) char buffer[8192];
  sockaddr_nl sender{};
  iovec vector{buffer, sizeof buffer};
  msghdr message{};
  message.msg_name = &sender;
  message.msg_namelen = sizeof sender;
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  const ssize_t got = ::recvmsg(netlink.get(), &message, 0);
  // A failed or timed-out receive returns -1 and is caught by the first test; without the cast to
  // a signed type, -1 would compare as a huge length. A sender with nl_pid 0 is the kernel.
  if (got < static_cast<ssize_t>(sizeof(nlmsghdr)) || (message.msg_flags & MSG_TRUNC) != 0 || sender.nl_pid != 0)
    return std::nullopt;

  nlmsghdr header;
  std::memcpy(&header, buffer, sizeof header);
  // The two length tests keep the copy below within the bytes received: the message must not claim
  // more than arrived, and must have room for a whole inet_diag_msg after its header.
  if (header.nlmsg_seq != request_sequence || header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header.nlmsg_len > static_cast<std::size_t>(got) || header.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return std::nullopt;  // NLMSG_ERROR (no such socket) included
  inet_diag_msg answer;
  std::memcpy(&answer, buffer + NLMSG_HDRLEN, sizeof answer);
  return trusted_uid(answer, ends);
}

}  // namespace

std::string TcpEndpoint::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(ipv6 ? AF_INET6 : AF_INET, address.data(), buffer, sizeof buffer);
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
  // "[" + std::string at -O2.
  std::string text;
  if (ipv6) text += '[';
  text += buffer;
  if (ipv6) text += ']';
  text += ':';
  text += std::to_string(port);
  return text;
}

std::optional<ConnectionEnds> connection_ends(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  // A Unix stream socket passes this test too, but is turned away next, as endpoint_of knows only
  // the two IP families.
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return std::nullopt;
  const auto client = queried_endpoint(fd, ::getpeername);
  if (!client) return std::nullopt;
  // After a redirect from port 443 to 8443, getsockname here says 8443 while the client's socket
  // still records 443. The lookup matches the client's socket, so it needs the earlier
  // destination.
  const auto server = original_destination(fd, *client);
  // Ends of different families cannot belong to one client socket.
  if (!server || server->ipv6 != client->ipv6) return std::nullopt;
  return ConnectionEnds{*client, *server};
}

std::optional<uid_t> socket_owner(const ConnectionEnds& ends) {
  // For IPv6 ends this returns at once without asking the kernel. For IPv4 ends that it does not
  // settle, the second call tries again with mapped addresses.
  if (auto uid = lookup(ends, AF_INET)) return uid;
  return lookup(ends, AF_INET6);
}

// Call it while the client still holds its socket open: once that is closed, or when the client is
// on another machine, there is no owner to find and the result is nullopt. The descriptor stays
// open and remains the caller's.
std::optional<uid_t> peer_uid(int fd) {
  const auto ends = connection_ends(fd);
  if (!ends) return std::nullopt;
  return socket_owner(*ends);
}

}  // namespace sorvane::helper::attempts
