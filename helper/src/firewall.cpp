/*
 * Builds the nftables rules for the blocking address, applies them through libnftables and opens
 * the marked sockets they let through. The table text is generated from the redirect list and run
 * together with the commands that delete the old table. The mark set on a socket here and the mark
 * tested in the guard rule are the same constant, which is what ties the two halves together.
 */
#include "firewall.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nftables/libnftables.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "block_address.hpp"

namespace sorvane::helper {
namespace {

constexpr const char* kTable = "ip sorvane_helper";

// Runs one nft script as one transaction.
std::optional<Failure> run_nft(const std::string& script) {
  const std::unique_ptr<nft_ctx, decltype(&nft_ctx_free)> context(nft_ctx_new(NFT_CTX_DEFAULT), nft_ctx_free);
  if (!context) return Failure{0, "cannot set up libnftables"};
  // Buffering keeps nft's messages in the context instead of printing them, so the error can be
  // returned as text.
  nft_ctx_buffer_output(context.get());
  nft_ctx_buffer_error(context.get());
  if (nft_run_cmd_from_buffer(context.get(), script.c_str()) == 0) return std::nullopt;
  std::string error = nft_ctx_get_error_buffer(context.get());
  // nft's first line says what failed; the rest repeats the script.
  if (const auto newline = error.find('\n'); newline != std::string::npos) error.resize(newline);
  // The 0 tells that no errno value belongs to this failure.
  return Failure{0, error.empty() ? "nft refused the rules" : error};
}

// Creating the table first makes deleting it succeed whether or not it was there.
std::string delete_table_commands() { return std::string("table ") + kTable + "\ndelete table " + kTable + "\n"; }

}  // namespace

std::string firewall_ruleset(const std::vector<PortRedirect>& redirects) {
  const std::string address(kBlockAddress);
  std::string rules = std::string("table ") + kTable + " {\n";
  // A local connection passes the output hook before input, so the guard chain sees the port
  // already rewritten.
  rules += "  chain redirect_to_listener {\n    type nat hook output priority -100; policy accept;\n";
  for (const PortRedirect& redirect : redirects) {
    // A redirect {80, 40001} sends port 80 of the address to port 40001 of the same address.
    rules += "    ip daddr " + address + " tcp dport " + std::to_string(redirect.from) + " dnat to " + address + ":" +
             std::to_string(redirect.to) + "\n";
  }
  rules += "  }\n";
  rules += "  chain only_the_helper_answers {\n    type filter hook input priority 0; policy accept;\n";
  rules += "    ip daddr " + address + " meta l4proto tcp socket mark != " + std::to_string(kListenerMark) +
           " reject with tcp reset\n";
  // The reset above exists only for TCP, so other protocols get nft's default reject.
  rules += "    ip daddr " + address + " meta l4proto != tcp reject\n";
  rules += "  }\n}\n";
  return rules;
}

std::optional<Failure> Firewall::set(const std::vector<PortRedirect>& redirects) {
  // The delete must come first: loading the text over an existing table would append its rules to
  // the old ones. Sharing one script leaves no moment without the guard.
  return run_nft(delete_table_commands() + firewall_ruleset(redirects));
}

std::optional<Failure> Firewall::remove() { return run_nft(delete_table_commands()); }

Result<MarkedListener> open_marked_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failure{errno, std::strerror(errno)};
  const auto fail = [fd](const std::string& what) -> Result<MarkedListener> {
    // Saved first, because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    return Failure{error, what + ": " + std::strerror(error)};
  };
  const std::uint32_t mark = kListenerMark;
  // Marked before listen(), so no connection can arrive while the guard would still refuse this
  // socket.
  if (::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) return fail("cannot mark the socket");
  // Zeroed, so sin_port is 0 and bind() lets the kernel choose a free port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, std::string(kBlockAddress).c_str(), &address.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail("cannot bind " + std::string(kBlockAddress));
  }
  constexpr int kBacklog = 128;
  if (::listen(fd, kBacklog) != 0) return fail("cannot listen");
  socklen_t length = sizeof address;
  // Reads back the chosen port, which comes in network byte order.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail("cannot read the port");
  return MarkedListener{fd, ntohs(address.sin_port)};
}

}  // namespace sorvane::helper
