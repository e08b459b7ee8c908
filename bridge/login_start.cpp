#include "bridge/login_start.hpp"

#include <glib.h>

#include <system_error>

#include "blocker/atomic_file.hpp"
#include "bridge/app_info.hpp"

namespace sorvane {
namespace {

constexpr const char* kEntryGroup = "Desktop Entry";

/// One argument of an Exec= value: quoted when it holds a reserved character,
/// with `"`, `` ` ``, `$` and `\` escaped inside the quotes, and `%` doubled.
std::string quote_exec_argument(std::string_view argument) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string escaped;
  bool needs_quotes = false;
  for (char c : argument) {
    if (kReserved.find(c) != std::string_view::npos) needs_quotes = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return needs_quotes ? "\"" + escaped + "\"" : escaped;
}

/// The boolean `key` of the entry's group, when it is there and readable.
std::optional<bool> entry_flag(GKeyFile* file, const char* key) {
  GError* error = nullptr;
  const bool value = g_key_file_get_boolean(file, kEntryGroup, key, &error);
  if (!error) return value;
  g_error_free(error);
  return std::nullopt;
}

}  // namespace

LoginStart::LoginStart(const std::filesystem::path& config_home, std::string exec)
    : entry_(config_home / "autostart" / (std::string(kApplicationId) + ".desktop")), exec_(std::move(exec)) {}

bool LoginStart::enabled() const {
  std::error_code error;
  if (!std::filesystem::exists(entry_, error)) return false;
  GKeyFile* file = g_key_file_new();
  // Only the [Desktop Entry] group decides; other groups may reuse the keys.
  // An entry GLib cannot read still counts: it is there, and nothing in it says no.
  bool turned_off = false;
  if (g_key_file_load_from_file(file, entry_.c_str(), G_KEY_FILE_NONE, nullptr)) {
    turned_off = entry_flag(file, "Hidden") == true || entry_flag(file, "X-GNOME-Autostart-enabled") == false;
  }
  g_key_file_free(file);
  return !turned_off;
}

std::string LoginStart::entry_text() const {
  GKeyFile* file = g_key_file_new();
  g_key_file_set_string(file, kEntryGroup, "Type", "Application");
  g_key_file_set_string(file, kEntryGroup, "Name", "Sorvane");
  g_key_file_set_string(file, kEntryGroup, "Comment", "Focus timer and website blocker");
  g_key_file_set_string(file, kEntryGroup, "Exec", exec_.c_str());
  g_key_file_set_string(file, kEntryGroup, "Icon", kApplicationId);
  g_key_file_set_boolean(file, kEntryGroup, "Terminal", false);
  g_key_file_set_boolean(file, kEntryGroup, "X-GNOME-Autostart-enabled", true);
  gchar* data = g_key_file_to_data(file, nullptr, nullptr);
  std::string text = data;
  g_free(data);
  g_key_file_free(file);
  return text;
}

std::optional<AppError> LoginStart::set_enabled(bool enabled) const {
  std::error_code error;
  if (!enabled) {
    std::filesystem::remove(entry_, error);
    if (error) return AppError::internal("cannot remove " + entry_.string() + ": " + error.message());
    return std::nullopt;
  }
  std::filesystem::create_directories(entry_.parent_path(), error);
  if (error) return AppError::internal("cannot create " + entry_.parent_path().string() + ": " + error.message());
  if (auto failure = write_file_atomically(entry_, entry_text())) return AppError::internal(*failure);
  return std::nullopt;
}

std::string exec_line_for(const std::filesystem::path& program, std::string_view path_list) {
  const std::filesystem::path folder = program.parent_path();
  std::error_code error;
  std::size_t start = 0;
  while (start <= path_list.size()) {
    const std::size_t end = std::min(path_list.find(':', start), path_list.size());
    const std::filesystem::path listed(std::string(path_list.substr(start, end - start)));
    // Only absolute folders: a relative one depends on the session's working folder.
    if (listed.is_absolute() && std::filesystem::equivalent(listed, folder, error))
      return quote_exec_argument(program.filename().string());
    start = end + 1;
  }
  return quote_exec_argument(program.string());
}

}  // namespace sorvane
