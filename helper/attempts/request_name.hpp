#pragma once
// Reads the name a client asked for from the first bytes of a connection: the
// Host of an HTTP/1.x request head, or the server name (SNI) of a TLS
// ClientHello. Both parsers are pure and take all the bytes received so far, so
// a caller reading in pieces calls them again after every read. An answer other
// than `need_more` never changes when more bytes arrive.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::helper::attempts {

enum class NameStatus {
  need_more,  // the bytes so far are a valid beginning; read more
  found,      // `name` holds the host name
  none,       // no usable name: not this protocol, malformed, no name or not a host name
};

struct NameResult {
  NameStatus status = NameStatus::need_more;
  std::string name;  // lower-case host name when found, empty otherwise

  friend bool operator==(const NameResult&, const NameResult&) = default;
};

/// The host name of an HTTP/1.0 or HTTP/1.1 request head: from an absolute-form
/// request target when there is one, else from the Host header (matched without
/// regard to case; more than one is refused). The port is removed. Answers only
/// once the head is complete (its empty line is in `bytes`).
NameResult find_http_host(std::string_view bytes);

/// The first host_name of the server_name extension of a TLS ClientHello,
/// reassembled from as many handshake records as it spans. Every length is
/// checked against the one that encloses it and against the bytes at hand.
NameResult find_tls_server_name(std::string_view bytes);

}  // namespace sorvane::helper::attempts
