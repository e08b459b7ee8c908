#pragma once
// The main window: created once with the built-in settings, then found by its
// label "main" whenever it is needed (nothing keeps a reference to it).

#include <gtk/gtk.h>

#include <optional>

#include "blocker/app_error.hpp"

namespace sorvane {

/// Loads the built-in 16 × 16 application icon and makes it the default
/// window icon. Nothing when the icon is not in the program's resources.
GdkPixbuf* load_application_icon();

/// Creates the window titled "sorvane" holding `content`; destroying it ends
/// the event loop.
GtkWindow* create_main_window(GtkWidget* content);

/// The window labelled "main", or nullptr.
GtkWindow* find_main_window();

/// Unminimize, show, focus; a missing window and every failure are ignored.
void bring_up_main_window();

/// Unminimize, show, maximize, focus.
std::optional<AppError> focus_and_maximize_main_window();

}  // namespace sorvane
