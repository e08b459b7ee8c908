/*
 * Builds the main GTK window and finds it again by a text label stored on the widget itself.
 * create_main_window attaches the label, find_main_window looks for it among GTK's toplevels, and
 * both functions that raise the window start with that search. A call made before the window
 * exists therefore ends early, silently in one and with an error in the other.
 */
#include "shell/main_window.hpp"

#include <cstring>
#include <string>
#include <string_view>

#include "bridge/app_info.hpp"

namespace sorvane {
namespace {

constexpr const char* kLabelKey = "sorvane-window-label";
constexpr const char* kMainLabel = "main";
constexpr int kIconSize = 16;
const std::string kIconResource = std::string(kResourceRoot) + "/host/tray-icon.rgba";

}  // namespace

GdkPixbuf* load_application_icon() {
  GBytes* pixels = g_resources_lookup_data(kIconResource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!pixels) return nullptr;
  // The data must be exactly 16 × 16 × 4 = 1024 bytes, to match the RGBA layout with 64-byte rows
  // given to the pixbuf below.
  if (g_bytes_get_size(pixels) != kIconSize * kIconSize * 4) {
    g_bytes_unref(pixels);
    return nullptr;
  }
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize, kIconSize * 4);
  // The pixbuf keeps its own reference to the bytes, so this one can go.
  g_bytes_unref(pixels);
  gtk_window_set_default_icon(icon);
  return icon;
}

GtkWindow* create_main_window(GtkWidget* content) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // Only the pointer is stored, without a destroy function, so the label has to be static text.
  g_object_set_data(G_OBJECT(window), kLabelKey, const_cast<char*>(kMainLabel));
  gtk_window_set_title(window, "sorvane");
  gtk_window_set_default_size(window, 880, 720);
  // The minimum applies to the inner size, so it goes on the content.
  gtk_widget_set_size_request(content, 480, 540);
  gtk_container_add(GTK_CONTAINER(window), content);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

GtkWindow* find_main_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = windows; item && !found; item = item->next) {
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(item->data), kLabelKey));
    if (label && std::string_view(label) == kMainLabel) found = GTK_WINDOW(item->data);
  }
  // Frees the list alone; the windows in it are not owned here.
  g_list_free(windows);
  return found;
}

void bring_up_main_window() {
  GtkWindow* window = find_main_window();
  if (!window) return;
  gtk_window_deiconify(window);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
}

std::optional<AppError> focus_and_maximize_main_window() {
  GtkWindow* window = find_main_window();
  if (!window) return AppError::window("main window not found");
  gtk_window_deiconify(window);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_maximize(window);
  // GTK reports no failure for giving the focus; the window manager decides.
  gtk_window_present(window);
  return std::nullopt;
}

}  // namespace sorvane
