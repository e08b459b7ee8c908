#include "shell/shell_host.hpp"

#include "shell/main_thread.hpp"
#include "shell/main_window.hpp"
#include "shell/tray.hpp"

namespace sorvane {

std::optional<AppError> ShellHost::set_tray_title(const std::string& title) { return sorvane::set_tray_title(title); }

std::optional<AppError> ShellHost::focus_and_maximize_window() { return focus_and_maximize_main_window(); }

std::optional<AppError> ShellHost::notify_phase_end(const std::string& title, const std::string& body) {
  // The user already sees the window in front; a notification would only repeat it.
  GtkWindow* window = find_main_window();
  if (window && gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_is_active(window)) return std::nullopt;
  // Without a session bus the desktop has nowhere to show it: not a failure of the command.
  application_.send_notification("phase-end", title, body);
  return std::nullopt;
}

void ShellHost::emit(const std::string& event, const Json& payload) {
  post_to_main([web = &web_, event, payload] { web->emit(event, payload); });
}

}  // namespace sorvane
