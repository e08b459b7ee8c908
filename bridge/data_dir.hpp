#pragma once
// Where the program keeps its files.

#include <filesystem>
#include <string>

namespace sorvane {

/// The per-user data folder joined with the application id, or the temp folder
/// joined with it when there is no per-user folder.
std::filesystem::path data_dir_from(const std::string& user_data_dir, const std::string& temp_dir);

/// Where the web view keeps its data (local storage, the session log among it)
/// and its cache: inside the owner-only data directory.
struct WebDataDirs {
  std::filesystem::path data;
  std::filesystem::path cache;
};
WebDataDirs web_data_dirs(const std::filesystem::path& data_dir);

/// Earlier versions left the web view's data in the engine's default places
/// (readable by every local user). Moves each old folder to its new place when
/// that place does not exist yet, or copies it when a move is not possible,
/// and makes the new folders owner-only. An old folder that cannot be taken
/// over is left as it is.
void adopt_old_web_data(const WebDataDirs& old_dirs, const WebDataDirs& new_dirs);

}  // namespace sorvane
