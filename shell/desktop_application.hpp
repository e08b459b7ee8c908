#pragma once
// The program on the session bus: where later starts reach the running copy,
// and how it sends its desktop notifications.

#include <gio/gio.h>

#include <functional>
#include <string>

#include "bridge/app_info.hpp"  // kApplicationId: the name the running copy owns on the session bus

namespace sorvane {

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

}  // namespace sorvane
