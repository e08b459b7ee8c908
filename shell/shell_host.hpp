#pragma once
// The shell's side of HostServices: tray title, window focus and events.

#include "bridge/host_services.hpp"
#include "shell/web_shell.hpp"

namespace sorvane {

class ShellHost final : public HostServices {
 public:
  explicit ShellHost(WebShell& web) : web_(web) {}
  std::optional<AppError> set_tray_title(const std::string& title) override;
  std::optional<AppError> focus_and_maximize_window() override;
  /// Any thread: the event is posted to the main thread, which owns the web view.
  void emit(const std::string& event, const Json& payload) override;

 private:
  WebShell& web_;
};

}  // namespace sorvane
