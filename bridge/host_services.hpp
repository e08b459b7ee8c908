#pragma once
// What commands and background tasks need from the desktop shell. The GTK
// program implements it; tests implement it with plain recorders.

#include <optional>
#include <string>

#include "blocker/app_error.hpp"

namespace sorvane {

class HostServices {
 public:
  virtual ~HostServices() = default;
  /// Sets the tray title ("" clears it). Called on the main thread.
  virtual std::optional<AppError> set_tray_title(const std::string& title) = 0;
  /// Unminimize, show, maximize, focus the main window. Called on the main thread.
  virtual std::optional<AppError> focus_and_maximize_window() = 0;
  /// Sends an event to the page. Safe to call from any thread; failures are ignored.
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

}  // namespace sorvane
