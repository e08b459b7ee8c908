/*
 * Builds the helper's JSON requests, sends them through the virtual helper_request and reduces
 * most answers to an optional AppError, empty on success. sync_rules drives the client without
 * touching the store; its failure text then goes to apply_sync_result, or to record_sync_result
 * when the caller does not hold the lock. The domain filter and the installation cooldown stand
 * apart from that path.
 */
#include "blocker/helper.hpp"

#include <algorithm>

#include "blocker/guarded_store.hpp"

namespace sorvane {

namespace {

std::optional<AppError> error_of(const Result<Json>& answer) {
  if (const auto* error = std::get_if<AppError>(&answer)) return *error;
  return std::nullopt;
}

Json request(const char* op) { return Json{{"op", op}}; }

}  // namespace

bool HelperClient::helper_ping() { return !error_of(helper_request(request("ping"))); }

std::optional<AppError> HelperClient::helper_set_rules(const std::vector<std::string>& domains, bool active) {
  Json message = request("set_rules");
  message["domains"] = domains;
  message["active"] = active;
  return error_of(helper_request(message));
}

Result<Json> HelperClient::helper_blocked_attempts() { return helper_request(request("blocked_attempts")); }

std::optional<AppError> HelperClient::helper_clear_attempts() { return error_of(helper_request(request("clear_attempts"))); }

std::optional<AppError> HelperClient::helper_announce_data_dir(const std::filesystem::path& data_dir) {
  Json message = request("data_dir");
  message["path"] = data_dir.string();
  return error_of(helper_request(message));
}

// With this client helper_ping is false, so sync_rules ends with kHelperUnreachable before it
// sends any rules.
Result<Json> NoTransportHelperClient::helper_request(const Json&) { return AppError::blocker(kNoHelperTransport); }

std::vector<std::string> closable_domains(const std::vector<std::string>& domains) {
  std::vector<std::string> kept;
  for (const auto& domain : domains) {
    // all_of is true for an empty string, hence the separate empty test below. One bad character
    // drops the whole domain: "a.com/x" goes because of its slash.
    const bool plain = std::all_of(domain.begin(), domain.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
    if (!domain.empty() && domain.size() <= 253 && plain) kept.push_back(domain);
  }
  return kept;
}

std::size_t Platform::close_browser_tabs(const std::vector<std::string>& domains) {
  return close_tabs(closable_domains(domains));
}

std::optional<std::string> sync_rules(HelperClient& helper, const std::vector<std::string>& domains) {
  if (!helper.helper_ping()) return std::string(kHelperUnreachable);
  // An empty list is sent too, with active false, so that the helper hears when the last rule is
  // gone.
  if (auto error = helper.helper_set_rules(domains, !domains.empty())) return error->debug();
  return std::nullopt;
}

void apply_sync_result(BlockerStore& store, const std::optional<std::string>& failure, Instant now) {
  // A failure leaves last_sync_at alone, so it keeps the instant of the last success.
  if (failure) {
    store.last_sync_error = *failure;
  } else {
    store.last_sync_at = now;
    store.last_sync_error.reset();
  }
}

void record_sync_result(GuardedStore& store, const std::optional<std::string>& failure, const Clock& clock) {
  store.with_lock([&](BlockerStore& state) { apply_sync_result(state, failure, clock.utc_now()); });
}

bool InstallState::claim_attempt(MonotonicInstant now) {
  std::lock_guard lock(mutex_);
  // The cast cuts off fractions: 59.9 s counts as 59 and is refused, 60.0 s passes. A refusal
  // leaves last_attempt_ as it was, so repeated calls do not prolong the wait.
  if (last_attempt_ && std::chrono::duration_cast<std::chrono::seconds>(now - *last_attempt_) < kCooldown) return false;
  last_attempt_ = now;
  return true;
}

}  // namespace sorvane
