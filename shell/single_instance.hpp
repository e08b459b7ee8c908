#pragma once
// One running copy of the program per data directory. A lock file in the
// data directory, held for the life of the process, guards blocker.json
// whatever the desktop offers: two copies writing it would lose each other's
// changes. A later start that finds the lock held asks the running copy to
// bring its window forward over the session bus, when there is one, and ends
// without touching the data directory's files.

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <string>

#include "bridge/app_info.hpp"  // kApplicationId: the name the running copy owns on the session bus

namespace sorvane {

inline constexpr const char* kInstanceLockFile = ".instance.lock";

class InstanceLock {
 public:
  enum class Outcome {
    held,            // this process is the one running copy
    held_elsewhere,  // another process holds the lock
    unavailable,     // no lock file could be opened or locked (e.g. no data directory)
  };

  /// Takes the lock in `data_dir` without waiting. The lock file is never
  /// inherited by child processes, so it is released when this process ends.
  static InstanceLock take(const std::filesystem::path& data_dir);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  Outcome outcome() const { return outcome_; }

 private:
  InstanceLock(int fd, Outcome outcome) : fd_(fd), outcome_(outcome) {}
  void release();

  int fd_ = -1;
  Outcome outcome_ = Outcome::unavailable;
};

/// The program as a GApplication on the session bus. The running copy's
/// side of the single-instance rule: with `own_name` it owns kApplicationId
/// so that later starts can reach it, and calls `bring_forward` on the main
/// thread for each of their requests. It also sends the program's desktop
/// notifications, whose click runs the action "app.show-window", which calls
/// `bring_forward` too. Without a session bus it does nothing. A plain
/// GApplication: GTK's session and portal machinery stays out of start-up.
class DesktopApplication {
 public:
  /// Without `own_name` (the automation build, whose test copies must not
  /// answer for one another) it joins the bus without taking the name.
  DesktopApplication(std::function<void()> bring_forward, bool own_name);
  DesktopApplication(const DesktopApplication&) = delete;
  DesktopApplication& operator=(const DesktopApplication&) = delete;
  ~DesktopApplication();

  /// Shows a notification, replacing an earlier one with the same `id`;
  /// clicking it brings the window forward. False when there is no session
  /// bus to send it on.
  bool send_notification(const char* id, const std::string& title, const std::string& body);

 private:
  static void activated(GApplication*, gpointer self);
  static void show_window(GSimpleAction*, GVariant*, gpointer self);

  GApplication* application_ = nullptr;
  std::function<void()> bring_forward_;
};

/// A later start's side: asks the copy that owns kApplicationId to bring its
/// window forward and returns once the request has been sent. Needs no
/// display; without a session bus, or with nobody on it, nothing happens.
void ask_running_copy_forward();

}  // namespace sorvane
