#include "bridge/login_start.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "blocker/atomic_file.hpp"
#include "bridge/app_info.hpp"

namespace sorvane {
namespace {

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
  if (!needs_quotes) return escaped;
  // The key file's own escaping comes on top: every backslash doubled.
  std::string value = "\"";
  for (char c : escaped) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value + "\"";
}

std::string trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

LoginStart::LoginStart(const std::filesystem::path& config_home, std::string exec)
    : entry_(config_home / "autostart" / (std::string(kApplicationId) + ".desktop")), exec_(std::move(exec)) {}

bool LoginStart::enabled() const {
  std::ifstream file(entry_);
  if (!file) return false;
  // Only the [Desktop Entry] group decides; other groups may reuse the keys.
  bool in_entry = false;
  std::string line;
  while (std::getline(file, line)) {
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (!in_entry || equals == std::string::npos) continue;
    const std::string key = trim(line.substr(0, equals));
    const std::string value = trim(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

std::string LoginStart::entry_text() const {
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=Sorvane\n"
       << "Comment=Focus timer and website blocker\n"
       << "Exec=" << exec_ << "\n"
       << "Icon=" << kApplicationId << "\n"
       << "Terminal=false\n"
       << "X-GNOME-Autostart-enabled=true\n";
  return text.str();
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
