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
  /// Shows a desktop notification of a phase end when the main window is not
  /// in front; clicking it brings the window forward. Nothing when the window
  /// is in front or the desktop offers no notifications. Called on the main thread.
  virtual std::optional<AppError> notify_phase_end(const std::string& title, const std::string& body) = 0;
  /// Sends an event to the page. Safe to call from any thread; failures are ignored.
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

}  // namespace sorvane
