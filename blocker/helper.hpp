#pragma once
// The client of the blocker helper (the privileged service that enforces the
// rule list), the sync of the rule list, and the operating-system operations
// of the core. Nothing here takes the store lock except record_sync_result.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "blocker/app_error.hpp"
#include "blocker/clock.hpp"

namespace sorvane {

class GuardedStore;
struct BlockerStore;

inline constexpr const char* kNoHelperTransport = "helper IPC not available on this platform";
inline constexpr const char* kHelperUnreachable = "helper unreachable";

/// Requests to the helper are JSON objects {"op": NAME, ...}; answers are JSON.
class HelperClient {
 public:
  virtual ~HelperClient() = default;

  /// One request, one answer. May wait for the helper: never call it with the store lock held.
  virtual Result<Json> helper_request(const Json& request) = 0;

  /// True when the helper answered.
  bool helper_ping();
  /// `active` is true when `domains` is not empty.
  std::optional<AppError> helper_set_rules(const std::vector<std::string>& domains, bool active);
  /// The blocked-attempt records ({domain, count, last_at}) as the helper gives them.
  Result<Json> helper_blocked_attempts();
  std::optional<AppError> helper_clear_attempts();
  /// Tells a helper that has just come up where this user's data lives.
  std::optional<AppError> helper_announce_data_dir(const std::filesystem::path& data_dir);
};

/// The client of this program: there is no transport to a helper.
class NoTransportHelperClient final : public HelperClient {
 public:
  Result<Json> helper_request(const Json& request) override;
};

/// What the activity probe saw in the browser.
struct ProbeReport {
  std::vector<std::string> domains;               // in use now
  std::optional<std::string> active_domain;       // to report as last active
  std::optional<std::string> error;               // the probe's failure text
};

/// The operating-system side of the core.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual ProbeReport probe_active_domain() = 0;
  /// Drops every domain that is not 1-253 bytes of ASCII letters, digits, "-"
  /// and ".", then closes the browser tabs of the rest. Gives the number closed.
  std::size_t close_browser_tabs(const std::vector<std::string>& domains);
  /// Nothing on success, else the failure text.
  virtual std::optional<std::string> install_helper() = 0;
  virtual std::optional<std::string> uninstall_helper() = 0;

 protected:
  /// Closes the tabs of already filtered domains.
  virtual std::size_t close_tabs(const std::vector<std::string>& domains) = 0;
};

/// The platform operations of this program: no probe, no tabs, no installer.
class UnsupportedPlatform final : public Platform {
 public:
  ProbeReport probe_active_domain() override { return {}; }
  std::optional<std::string> install_helper() override { return "Windows helper installation not yet implemented"; }
  std::optional<std::string> uninstall_helper() override { return "Windows uninstall not yet implemented"; }

 protected:
  std::size_t close_tabs(const std::vector<std::string>&) override { return 0; }
};

/// The domains that close_browser_tabs keeps, in order.
std::vector<std::string> closable_domains(const std::vector<std::string>& domains);

/// Pushes the rule list. Nothing on success, else the failure text:
/// "helper unreachable" when the ping fails, else the helper's AppError in debug form.
std::optional<std::string> sync_rules(HelperClient& helper, const std::vector<std::string>& domains);

/// Writes a sync outcome into the store's status fields (no lock taken).
void apply_sync_result(BlockerStore& store, const std::optional<std::string>& failure, Instant now);

/// Takes the lock and applies the outcome; does nothing at all on a broken lock.
void record_sync_result(GuardedStore& store, const std::optional<std::string>& failure, const Clock& clock);

/// The instant of the last helper installation attempt, behind its own lock
/// (never held together with the store lock).
class InstallState {
 public:
  static constexpr std::chrono::seconds kCooldown{60};

  /// Records `now` as the attempt instant and gives true, unless an attempt
  /// was made less than 60 whole seconds before.
  bool claim_attempt(MonotonicInstant now);

 private:
  std::mutex mutex_;
  std::optional<MonotonicInstant> last_attempt_;
};

}  // namespace sorvane
