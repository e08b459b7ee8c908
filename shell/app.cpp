#include "shell/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "blocker/atomic_file.hpp"
#include "blocker/clock.hpp"
#include "bridge/app_info.hpp"
#include "bridge/data_dir.hpp"
#include "bridge/kv_store.hpp"
#include "bridge/login_start.hpp"
#include "bridge/services.hpp"
#include "shell/desktop_application.hpp"
#include "shell/main_window.hpp"
#include "shell/shell_host.hpp"
#include "shell/single_instance.hpp"
#include "shell/tray.hpp"
#include "shell/web_shell.hpp"

namespace sorvane {
namespace {

#ifdef SORVANE_AUTOMATION
constexpr bool kForAutomation = true;

// Tests point this build at a blocker helper and a polkit stand-in of their own.
HelperSettings helper_settings() { return helper_settings_for_automation(); }

// WebKitWebDriver drives our own window's web view and nothing else.
void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "sorvane");
  webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(
      session, "create-web-view",
      G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) { return static_cast<WebKitWebView*>(data); }), view);
}

void allow_automation(WebShell& web) {
  webkit_web_context_set_automation_allowed(WebShell::context(), TRUE);
  g_signal_connect(WebShell::context(), "automation-started", G_CALLBACK(automation_started), web.view());
}
#else
constexpr bool kForAutomation = false;
HelperSettings helper_settings() { return {}; }
void allow_automation(WebShell&) {}
#endif

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "error while running sorvane application: %s\n", text.c_str());
  std::exit(1);
}

/// The user's autostart entry, starting this very program: by name when it
/// was installed into a folder of PATH, else by its absolute path.
LoginStart login_start() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  const char* path_list = g_getenv("PATH");
  return LoginStart(g_get_user_config_dir(), exec_line_for(program, path_list ? path_list : ""));
}

std::filesystem::path resolve_data_dir() {
  const char* user_data = g_get_user_data_dir();
  return data_dir_from(user_data ? user_data : "", g_get_tmp_dir());
}

// The tray is built once the page has loaded (or failed to) and its first
// view has faded in (40 ms, then 0.35 s). Building it takes the main thread
// for some 50 ms: earlier, it held up the page's files, and during the fade
// the web process, whose frames wait for this thread to take each one.
// Nothing of it shows in the first frame; titles the page sets meanwhile
// wait for it.
constexpr guint kTrayAfterLoadMs = 500;

void create_tray_after_page_load(WebKitWebView* view, GdkPixbuf* icon) {
  announce_tray();
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* loaded, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     g_signal_handlers_disconnect_by_data(loaded, data);
                     g_timeout_add(
                         kTrayAfterLoadMs,
                         +[](gpointer tray_icon) -> gboolean {
                           if (auto failure = create_tray(static_cast<GdkPixbuf*>(tray_icon), gtk_main_quit))
                             fail(*failure);
                           return G_SOURCE_REMOVE;
                         },
                         data);
                   }),
                   icon);
}

}  // namespace

int run_app() {
  // The directory holds the user's rules and settings: owner only. A failure
  // shows up later as unsaved state, not here.
  const std::filesystem::path data_dir = resolve_data_dir();
  g_mkdir_with_parents(data_dir.c_str(), 0700);

  // One copy per data directory, decided before anything reads blocker.json.
  // The driver never starts two copies on one data directory, so the
  // automation build keeps off the bus: its test copies, each on its own
  // data directory, must not answer for one another.
  const InstanceLock instance = InstanceLock::take(data_dir);
  if (instance.outcome() == InstanceLock::Outcome::held_elsewhere) {
    if (!kForAutomation) ask_running_copy_forward();
    return 0;
  }
  // As the one writer here, clear what a save cut short by a crash left behind.
  if (instance.outcome() == InstanceLock::Outcome::held) remove_stale_temp_files(data_dir);

  // The program takes no arguments, so GTK gets none either.
  if (!gtk_init_check(nullptr, nullptr)) fail("cannot open the display");
  // On the session bus: later starts reach this copy, and its notifications go out.
  DesktopApplication application(bring_up_main_window, !kForAutomation);

  // The shell: application icon, key-value store, web view and window. The
  // page is loaded only after setup, so no call arrives before it.
  GdkPixbuf* icon = load_application_icon();
  const SystemClock clock;
  KeyValueStores stores(data_dir, clock);
  WebShell web(stores, data_dir, kForAutomation);
  allow_automation(web);
  GtkWindow* window = create_main_window(GTK_WIDGET(web.view()));
  ShellHost host(web, application);

  // Setup.
  std::unique_ptr<ProgramServices> services;
  try {
    services = ProgramServices::start(data_dir, host, helper_settings(), login_start());
    Dispatcher& dispatcher = services->dispatcher();
    web.set_dispatch([&dispatcher](const std::string& name, const Json& args, AnswerFn answer) {
      return dispatcher.dispatch(name, args, std::move(answer));
    });
    if (!icon) throw std::runtime_error("default window icon missing");
  } catch (const std::exception& error) {
    fail(error.what());
  }

  create_tray_after_page_load(web.view(), icon);
  web.load_page();
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_main();
  // Running tasks are dropped with the runtime before the shell they may call goes away.
  services.reset();
  return 0;  // closing the window and "Quit" both end the program normally
}

}  // namespace sorvane
