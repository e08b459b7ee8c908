#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace sorvane {

InstanceLock InstanceLock::take(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / kInstanceLockFile;
  // Close-on-exec: a child that kept the descriptor would keep the lock.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {-1, Outcome::unavailable};
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return {fd, Outcome::held};
  const Outcome outcome = errno == EWOULDBLOCK ? Outcome::held_elsewhere : Outcome::unavailable;
  ::close(fd);
  return {-1, outcome};
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), outcome_(other.outcome_) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    outcome_ = other.outcome_;
  }
  return *this;
}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
  fd_ = -1;
}

DesktopApplication::DesktopApplication(std::function<void()> bring_forward, bool own_name)
    : application_(
          g_application_new(kApplicationId, own_name ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE)),
      bring_forward_(std::move(bring_forward)) {
  g_signal_connect(application_, "activate", G_CALLBACK(activated), this);
  GSimpleAction* show = g_simple_action_new("show-window", nullptr);
  g_signal_connect(show, "activate", G_CALLBACK(show_window), this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(show));
  g_object_unref(show);
  // Without a bus the application registers as a plain local one. If a copy
  // on another data directory already owns the name, this one stays
  // unreachable from later starts but runs all the same: its data is its own.
  g_application_register(application_, nullptr, nullptr);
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

void ask_running_copy_forward() {
  // A launcher never takes the name itself; its registration fails when
  // nobody owns the name, and then there is nobody to ask.
  GApplication* app = g_application_new(kApplicationId, G_APPLICATION_IS_LAUNCHER);
  if (g_application_register(app, nullptr, nullptr) && g_application_get_is_remote(app)) {
    g_application_activate(app);
    // The request is sent asynchronously; it must leave before this process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(app))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  g_object_unref(app);
}

}  // namespace sorvane
