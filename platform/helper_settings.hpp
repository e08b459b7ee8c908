#pragma once
// Where the program finds the blocker helper and how it installs it, and
// where it meets the browsers: the production values, and the overrides that
// only the automation build reads so that tests can run a helper of their own
// and stand in for polkit.

#include "platform/browser_link_activity.hpp"
#include "platform/helper_installer.hpp"
#include "platform/helper_socket_transport.hpp"

namespace sorvane {

struct HelperSettings {
  HelperSocketOptions socket;
  HelperInstallerOptions installer;
  /// The browser link's socket and whose browsers learn of its host. The
  /// socket honours SORVANE_BROWSER_SOCKET in every build: the browser hands
  /// its environment to the host, which reads the same variable.
  BrowserLinkSettings browser;
};

/// SORVANE_HELPER_SOCKET: the helper's socket instead of /run/sorvane-helper/helper.sock.
inline constexpr const char* kHelperSocketVariable = "SORVANE_HELPER_SOCKET";
/// SORVANE_PKEXEC: a program run in pkexec's place; it stands for the whole
/// privileged side, so systemd is not looked for either.
inline constexpr const char* kPkexecVariable = "SORVANE_PKEXEC";

/// The production settings with the two variables above applied when set.
/// Only the automation build calls this: the production program never reads them.
HelperSettings helper_settings_for_automation();

}  // namespace sorvane
