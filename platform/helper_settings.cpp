/*
 * Starts from the default settings and lays two environment overrides over them; a variable set to
 * an empty string counts as unset.
 */
#include "platform/helper_settings.hpp"

#include <cstdlib>

namespace sorvane {

HelperSettings helper_settings_for_automation() {
  HelperSettings settings;
  if (const char* socket = std::getenv(kHelperSocketVariable); socket && *socket) settings.socket.socket_path = socket;
  if (const char* pkexec = std::getenv(kPkexecVariable); pkexec && *pkexec) {
    settings.installer.pkexec = pkexec;
    settings.installer.check_systemd = false;
  }
  return settings;
}

}  // namespace sorvane
