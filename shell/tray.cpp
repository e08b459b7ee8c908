#include "shell/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <map>
#include <utility>

#include "blocker/atomic_file.hpp"
#include "bridge/app_info.hpp"
#include "shell/main_window.hpp"

namespace sorvane {
namespace {

constexpr const char* kItemIdKey = "sorvane-item-id";

// Tray icons by id; looked up each time, as the window is by its label.
std::map<std::string, AppIndicator*, std::less<>>& trays() {
  static std::map<std::string, AppIndicator*, std::less<>> registry;
  return registry;
}

// A title set after announce_tray() and before the tray exists.
struct AwaitedTray {
  bool announced = false;
  std::optional<std::string> title;
};

AwaitedTray& awaited_tray() {
  static AwaitedTray awaited;
  return awaited;
}

std::function<void()>& quit_action() {
  static std::function<void()> action;
  return action;
}

void menu_item_activated(GtkMenuItem* item, gpointer) {
  auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  switch (tray_menu_action(id ? id : "")) {
    case TrayMenuAction::BringUpWindow: bring_up_main_window(); break;
    case TrayMenuAction::Quit:
      if (quit_action()) quit_action()();
      break;
    case TrayMenuAction::Nothing: break;
  }
}

GtkWidget* menu_item(GtkWidget* menu, const char* id, const char* label) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  if (!item) return nullptr;
  g_object_set_data(G_OBJECT(item), kItemIdKey, const_cast<char*>(id));
  g_signal_connect(item, "activate", G_CALLBACK(menu_item_activated), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show(item);
  return item;
}

// The indicator takes icons by theme name or file name, so outside an
// installed theme the built-in icon is written out as a PNG where the desktop
// can read it.
std::optional<std::filesystem::path> write_icon_file(GdkPixbuf* icon) {
  std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / kApplicationId;
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return std::nullopt;
  gchar* png = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(icon, &png, &size, "png", nullptr, nullptr)) return std::nullopt;
  std::filesystem::path file = dir / "tray-icon.png";
  auto failure = write_file_atomically(file, std::string_view(png, size));
  g_free(png);
  if (failure) return std::nullopt;
  return file;
}

// Installed, the tray's image is in the icon theme under this name; run from
// the build folder it is not, and the built-in icon is written out instead.
std::optional<std::string> themed_icon_name() {
  const std::string name = std::string(kApplicationId) + "-tray";
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme || !gtk_icon_theme_has_icon(theme, name.c_str())) return std::nullopt;
  return name;
}

std::optional<std::string> tray_icon(GdkPixbuf* icon) {
  if (auto name = themed_icon_name()) return name;
  if (auto file = write_icon_file(icon)) return file->string();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> create_tray(GdkPixbuf* icon, std::function<void()> quit) {
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return "cannot create the tray menu";
  if (!menu_item(menu, "show", "Show Sorvane") || !menu_item(menu, "quit", "Quit"))
    return "cannot create a tray menu item";

  const std::string id(kTrayId);
  AppIndicator* indicator = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return "cannot create the tray icon";
  // Without the theme's icon or a writable runtime directory the icon has no image, but it still works.
  if (auto image = tray_icon(icon)) app_indicator_set_icon_full(indicator, image->c_str(), "Sorvane");
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  quit_action() = std::move(quit);
  trays()[id] = indicator;
  if (auto title = std::exchange(awaited_tray().title, std::nullopt))
    app_indicator_set_label(indicator, title->c_str(), nullptr);
  return std::nullopt;
}

void announce_tray() { awaited_tray().announced = true; }

std::optional<AppError> set_tray_title(const std::string& title) {
  auto found = trays().find(kTrayId);
  if (found == trays().end()) {
    if (!awaited_tray().announced) return AppError::tray("tray not found");
    awaited_tray().title = title;
    return std::nullopt;
  }
  app_indicator_set_label(found->second, title.c_str(), nullptr);
  return std::nullopt;
}

void handle_tray_pointer_event(const TrayPointerEvent& event) {
  if (brings_up_window(event)) bring_up_main_window();
}

}  // namespace sorvane
