#pragma once
// The shell's side of HostServices: tray title, window focus, phase-end
// notifications and events.

#include "bridge/host_services.hpp"
#include "shell/desktop_application.hpp"
#include "shell/web_shell.hpp"

namespace sorvane {

class ShellHost final : public HostServices {
 public:
  ShellHost(WebShell& web, DesktopApplication& application) : web_(web), application_(application) {}
  std::optional<AppError> set_tray_title(const std::string& title) override;
  std::optional<AppError> focus_and_maximize_window() override;
  std::optional<AppError> notify_phase_end(const std::string& title, const std::string& body) override;
  /// Any thread: the event is posted to the main thread, which owns the web view.
  void emit(const std::string& event, const Json& payload) override;

 private:
  WebShell& web_;
  DesktopApplication& application_;
};

}  // namespace sorvane
