#pragma once
// The one rule of the helper side for what is a domain name: ASCII letters,
// digits, '-' and '.', 1 to 253 bytes, labels of 1 to 63 bytes. The daemon
// checks every name for its hosts section against it, whatever the client
// claims, so nothing else can ever reach a file; the attempt listener reads
// the names clients ask for with it.

#include <optional>
#include <string>
#include <string_view>

namespace sorvane::helper {

inline constexpr std::size_t kMaxDomainLength = 253;
inline constexpr std::size_t kMaxLabelLength = 63;

bool is_valid_domain(std::string_view name);

// The lowercased name, or nothing when it is not valid.
std::optional<std::string> normalize_domain(std::string_view name);

// A looked-up host name as the list holds names: lowercased, without one
// trailing dot.
std::string host_lookup_key(std::string_view host);

// A name a client asked for (an HTTP Host, a TLS server name) as a lowercased
// domain, or nothing when it is none: one trailing dot is dropped, and a name
// whose labels are all numeric is an IPv4 literal, not a name.
std::optional<std::string> normalize_host_name(std::string_view text);

}  // namespace sorvane::helper
