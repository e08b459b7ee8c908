/*
 * Builds one {"op": ...} message per operation and hands it to the transport through
 * helper_request, the single way out. Operations that need no data back pass the answer through
 * error_of, which keeps just the failure.
 */
#include "blocker/helper_client.hpp"

namespace sorvane {

namespace {

std::optional<AppError> error_of(const Result<Json>& answer) {
  if (const auto* error = std::get_if<AppError>(&answer)) return *error;
  return std::nullopt;
}

Json request(const char* op) { return Json{{"op", op}}; }

}  // namespace

Result<Json> HelperClient::helper_request(const Json& message) { return transport_.exchange(message); }

// The answer's content is not looked at; an AppError is what makes the ping fail.
bool HelperClient::helper_ping() { return !error_of(helper_request(request("ping"))); }

std::optional<AppError> HelperClient::helper_set_rules(const std::vector<std::string>& domains, bool active) {
  Json message = request("set_rules");
  message["domains"] = domains;
  // Sent as given: nothing here checks it against `domains`, so the caller keeps the two in step.
  message["active"] = active;
  return error_of(helper_request(message));
}

Result<Json> HelperClient::helper_blocked_attempts() { return helper_request(request("blocked_attempts")); }

std::optional<AppError> HelperClient::helper_clear_attempts() {
  return error_of(helper_request(request("clear_attempts")));
}

std::optional<AppError> HelperClient::helper_record_attempt(const std::string& domain) {
  Json message = request("record_attempt");
  message["domain"] = domain;
  return error_of(helper_request(message));
}

}  // namespace sorvane
