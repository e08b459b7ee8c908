#include "shell/shell_host.hpp"

#include "shell/main_window.hpp"
#include "shell/tray.hpp"

namespace sorvane {
namespace {

struct PostedEvent {
  WebShell* web;
  std::string name;
  Json payload;
};

gboolean deliver_event(gpointer data) {
  auto* event = static_cast<PostedEvent*>(data);
  event->web->emit(event->name, event->payload);
  delete event;
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<AppError> ShellHost::set_tray_title(const std::string& title) { return sorvane::set_tray_title(title); }

std::optional<AppError> ShellHost::focus_and_maximize_window() { return focus_and_maximize_main_window(); }

void ShellHost::emit(const std::string& event, const Json& payload) {
  g_main_context_invoke(nullptr, deliver_event, new PostedEvent{&web_, event, payload});
}

}  // namespace sorvane
