#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "bridge/app_info.hpp"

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
