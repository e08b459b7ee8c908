#pragma once
// The core's stand-ins for what a test leaves out: a platform with no browser
// and no installer, and a helper transport that reaches no helper.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "blocker/helper_client.hpp"
#include "blocker/platform.hpp"

namespace sorvane::test_support {

/// The failure of every request without a transport.
inline constexpr const char* kNoHelperTransport = "helper IPC not available on this platform";

/// No probe, no tabs, no installer.
class NoPlatform final : public Platform {
 public:
  static constexpr const char* kInstallFailure = "This test has no helper installer: the helper was not installed.";
  static constexpr const char* kUninstallFailure = "This test has no helper installer: the helper was not removed.";

  ProbeReport probe_active_domain() override { return {}; }
  std::optional<std::string> install_helper() override { return kInstallFailure; }
  std::optional<std::string> uninstall_helper() override { return kUninstallFailure; }

 protected:
  std::size_t close_tabs(const std::vector<std::string>&) override { return 0; }
};

/// Reaches no helper: every request fails with BlockerError kNoHelperTransport.
class NoHelperTransport final : public HelperTransport {
 public:
  Result<Json> exchange(const Json&) override { return AppError::blocker(kNoHelperTransport); }
};

}  // namespace sorvane::test_support
