#include "shell/desktop_application.hpp"

#include <filesystem>
#include <utility>

namespace sorvane {
namespace {

// Where GLib looks for the session bus: the address in the environment, the
// socket in the runtime directory, and last the X11 autolaunch through
// dbus-launch. Where none of them can answer, trying costs a fork of this
// whole process at every start (some 6 ms), only to fail.
bool session_bus_may_answer() {
  if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::path(g_get_user_runtime_dir()) / "bus", error)) return true;
  gchar* launcher = g_find_program_in_path("dbus-launch");
  const bool found = launcher != nullptr;
  g_free(launcher);
  return found;
}

}  // namespace

DesktopApplication::DesktopApplication(std::function<void()> bring_forward, bool own_name)
    : application_(
          g_application_new(kApplicationId, own_name ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE)),
      bring_forward_(std::move(bring_forward)) {
  g_signal_connect(application_, "activate", G_CALLBACK(activated), this);
  GSimpleAction* show = g_simple_action_new("show-window", nullptr);
  g_signal_connect(show, "activate", G_CALLBACK(show_window), this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(show));
  g_object_unref(show);
  // Without a bus the application stays a plain local one. If a copy on
  // another data directory already owns the name, this one stays unreachable
  // from later starts but runs all the same: its data is its own.
  if (session_bus_may_answer()) g_application_register(application_, nullptr, nullptr);
}

DesktopApplication::~DesktopApplication() { g_object_unref(application_); }

void DesktopApplication::activated(GApplication*, gpointer self) {
  static_cast<DesktopApplication*>(self)->bring_forward_();
}

void DesktopApplication::show_window(GSimpleAction*, GVariant*, gpointer self) {
  static_cast<DesktopApplication*>(self)->bring_forward_();
}

bool DesktopApplication::send_notification(const char* id, const std::string& title, const std::string& body) {
  // Notifications travel over the bus, and only the copy that is not remote
  // may send them (one that found the name taken forwards to its owner).
  if (!g_application_get_is_registered(application_) || g_application_get_is_remote(application_) ||
      !g_application_get_dbus_connection(application_))
    return false;
  GNotification* notification = g_notification_new(title.c_str());
  g_notification_set_body(notification, body.c_str());
  g_notification_set_default_action(notification, "app.show-window");
  g_application_send_notification(application_, id, notification);
  g_object_unref(notification);
  return true;
}

}  // namespace sorvane
