#pragma once
// The fakes the tests of every layer share: a clock that stands still, a
// helper that answers as the test says, and a platform whose browser probe the
// test sets.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "blocker/clock.hpp"
#include "blocker/helper_client.hpp"
#include "blocker/platform.hpp"
#include "test_support/stand_ins.hpp"

namespace sorvane::test_support {

inline LocalDate date(int y, unsigned m, unsigned d) {
  return LocalDate{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

/// A clock that stands still until a test moves it. 2025-03-03 is a Monday.
class FakeClock final : public Clock {
 public:
  FakeClock() { set_local(0, 12, 0, date(2025, 3, 3)); }

  void set_local(unsigned weekday, unsigned hour, unsigned minute, LocalDate day) {
    std::lock_guard lock(mutex_);
    local_ = {weekday, hour, minute, day};
  }
  void set_utc(Instant instant) {
    std::lock_guard lock(mutex_);
    utc_ = instant;
  }
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    utc_ += by;
    monotonic_ += by;
  }

  LocalNow local_now() const override {
    std::lock_guard lock(mutex_);
    return local_;
  }
  Instant utc_now() const override {
    std::lock_guard lock(mutex_);
    return utc_;
  }
  MonotonicInstant monotonic_now() const override {
    std::lock_guard lock(mutex_);
    return monotonic_;
  }

 private:
  mutable std::mutex mutex_;
  LocalNow local_;
  Instant utc_ = std::chrono::sys_days{date(2025, 3, 3)} + std::chrono::hours{11};
  MonotonicInstant monotonic_{std::chrono::hours{1000}};
};

/// A helper that answers as the test says and remembers what it was asked:
/// the transport and the client over it in one object, so tests pass it where
/// a client is expected and look at what crossed the transport.
class FakeHelper final : public HelperTransport, public HelperClient {
 public:
  FakeHelper() : HelperClient(static_cast<HelperTransport&>(*this)) {}

  std::atomic<bool> reachable{true};
  std::atomic<bool> connection_breaks{false};  // requests throw, as a broken transport might
  std::optional<AppError> set_rules_error;
  Json attempts = Json::array();

  Result<Json> exchange(const Json& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    const std::string op = request.at("op").get<std::string>();
    if (connection_breaks) throw std::runtime_error("helper connection reset");
    if (!reachable) return AppError::blocker(kNoHelperTransport);
    if (op == "set_rules" && set_rules_error) return *set_rules_error;
    if (op == "blocked_attempts") return attempts;
    return Json(nullptr);
  }

  std::size_t request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

  /// The requests with this op, in order.
  std::vector<Json> requests(const std::string& op) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& request : requests_)
      if (request.at("op") == op) out.push_back(request);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Json> requests_;
};

/// A browser probe the test sets, and a record of the tabs asked to close.
class FakePlatform final : public Platform {
 public:
  ProbeReport report;
  std::optional<std::string> install_failure;
  std::optional<std::string> uninstall_failure;

  ProbeReport probe_active_domain() override {
    std::lock_guard lock(mutex_);
    return report;
  }
  /// Runs after an installation that succeeds (a helper coming up, say).
  std::function<void()> on_installed;

  std::optional<std::string> install_helper() override {
    if (!install_failure && on_installed) on_installed();
    return install_failure;
  }
  std::optional<std::string> uninstall_helper() override { return uninstall_failure; }

  std::vector<std::vector<std::string>> closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  /// Each set of blocks the browsers were shown, in order.
  std::vector<std::vector<ActiveBlock>> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  void show_blocks(const std::vector<ActiveBlock>& blocks) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(blocks);
  }

  /// Visits the browsers refused, handed out at the next take.
  void refuse_visits(std::vector<std::string> domains) {
    std::lock_guard lock(mutex_);
    visits_.insert(visits_.end(), domains.begin(), domains.end());
  }
  std::vector<std::string> take_blocked_visits() override {
    std::lock_guard lock(mutex_);
    return std::exchange(visits_, {});
  }

 protected:
  std::size_t close_tabs(const std::vector<std::string>& domains) override {
    std::lock_guard lock(mutex_);
    closed_.push_back(domains);
    return domains.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> closed_;
  std::vector<std::vector<ActiveBlock>> shown_;
  std::vector<std::string> visits_;
};

}  // namespace sorvane::test_support
