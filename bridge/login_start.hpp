#pragma once
// Starting the program at login: the user's XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<application id>.desktop). The file on disk is
// the one record of the choice; nothing else remembers it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "blocker/app_error.hpp"

namespace sorvane {

class LoginStart {
 public:
  /// `config_home` is the user's configuration folder ($XDG_CONFIG_HOME);
  /// `exec` is the entry's whole Exec= value (see exec_line_for), before the
  /// key file's escaping.
  LoginStart(const std::filesystem::path& config_home, std::string exec);

  /// The entry's path.
  const std::filesystem::path& entry() const { return entry_; }

  /// Whether an entry exists that a session starts: one hidden or turned off
  /// (Hidden=true, X-GNOME-Autostart-enabled=false) does not count.
  bool enabled() const;

  /// Writes the entry (atomically, creating its folder) or removes it.
  std::optional<AppError> set_enabled(bool enabled) const;

  /// The entry's text.
  std::string entry_text() const;

 private:
  std::filesystem::path entry_;
  std::string exec_;
};

/// The Exec= value that starts `program`: its bare file name when `program`
/// sits in one of the folders of `path_list` (a PATH value), else its
/// absolute path, quoted as desktop entries require (the key file's own
/// escaping comes on top when the entry is written).
std::string exec_line_for(const std::filesystem::path& program, std::string_view path_list);

}  // namespace sorvane
