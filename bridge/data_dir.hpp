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

}  // namespace sorvane
