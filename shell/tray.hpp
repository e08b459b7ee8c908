#pragma once
// The tray icon "sorvane-main-tray" (Ayatana AppIndicator): the application
// icon, the menu "Show Sorvane" / "Quit", the title as the indicator's label.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "blocker/app_error.hpp"
#include "shell/tray_events.hpp"

namespace sorvane {

/// Builds the tray icon with `icon` and its menu; "quit" calls `quit`.
/// Returns the failure's text, or nothing on success.
std::optional<std::string> create_tray(GdkPixbuf* icon, std::function<void()> quit);

/// Says that the tray is about to be built: until it is, a title set is kept
/// and shown once it exists, instead of failing for want of a tray.
void announce_tray();

/// Sets the title beside the icon ("" clears it), exactly as given.
std::optional<AppError> set_tray_title(const std::string& title);

/// The click handling of the icon: a left-button release brings up the main
/// window, every other pointer event does nothing here. Ayatana indicators
/// report no clicks to the program (any click opens the menu), so nothing
/// calls this on Linux today; it is where a tray that reports pointer events
/// plugs in. Kept on purpose (see tray_events.hpp).
void handle_tray_pointer_event(const TrayPointerEvent& event);

}  // namespace sorvane
