#pragma once
// The client of the blocker helper, the privileged service that enforces the
// rule list. The client knows the operations; a transport carries each request
// to the helper and brings its answer back. No state is kept between calls.

#include <optional>
#include <string>
#include <vector>

#include "blocker/app_error.hpp"

namespace sorvane {

/// Carries one request to the helper and gives its answer.
class HelperTransport {
 public:
  virtual ~HelperTransport() = default;

  /// `request` is a JSON object {"op": NAME, ...}. Gives the helper's result,
  /// or the failure. May wait for the helper: never call it with the store lock held.
  virtual Result<Json> exchange(const Json& request) = 0;
};

/// The helper's operations, over a transport the caller keeps alive.
class HelperClient {
 public:
  explicit HelperClient(HelperTransport& transport) : transport_(transport) {}

  /// One request, one answer.
  Result<Json> helper_request(const Json& request);

  /// True when the helper answered.
  bool helper_ping();
  /// `active` is true when `domains` is not empty.
  std::optional<AppError> helper_set_rules(const std::vector<std::string>& domains, bool active);
  /// The blocked-attempt records ({domain, count, last_at}) as the helper gives them.
  Result<Json> helper_blocked_attempts();
  std::optional<AppError> helper_clear_attempts();
  /// Counts one blocked attempt on `domain` (a blocked site's domain) that a
  /// browser refused itself, as the helper counts those its listener sees.
  std::optional<AppError> helper_record_attempt(const std::string& domain);

 private:
  HelperTransport& transport_;
};

}  // namespace sorvane
