#pragma once
// The transport to sorvane-helper: a Unix stream socket, one JSON line out and
// one JSON line back per request (protocol v1). Each request has its own
// connection, so nothing is kept between calls.
//
// Failures: no socket, no connection, no answer within the time-out, or an
// answer that is not a v1 answer line -> HelperUnreachable. An answer with
// "ok": false -> BlockerError with the helper's message.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "blocker/helper_client.hpp"
#include "contract/contract.hpp"

namespace sorvane {

inline constexpr std::string_view kHelperSocketPath = contract::kHelperSocket;
inline constexpr int kHelperProtocolVersion = contract::kHelperProtocolVersion;

struct HelperSocketOptions {
  std::filesystem::path socket_path = kHelperSocketPath;
  /// Waiting for the helper to accept the connection.
  std::chrono::milliseconds connect_timeout{1000};
  /// From the start of sending the request to the end of the answer line.
  std::chrono::milliseconds answer_timeout{2000};
};

class HelperSocketTransport final : public HelperTransport {
 public:
  /// The longest answer line read (a long list of blocked attempts fits).
  static constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

  explicit HelperSocketTransport(HelperSocketOptions options = {}) : options_(std::move(options)) {}

  Result<Json> exchange(const Json& request) override;

  const HelperSocketOptions& options() const { return options_; }

 private:
  HelperSocketOptions options_;
};

/// The request line sent for `request`: "v" first, then the request's keys, '\n'.
std::string helper_request_line(const Json& request);

/// The outcome that an answer line (without its '\n') stands for.
Result<Json> decode_helper_answer(std::string_view line);

}  // namespace sorvane
