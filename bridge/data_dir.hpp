#pragma once
// Where the program keeps its files.

#include <filesystem>
#include <string>

namespace sorvane {

/// The per-user data folder joined with the application id, or the temp folder
/// joined with it when there is no per-user folder.
std::filesystem::path data_dir_from(const std::string& user_data_dir, const std::string& temp_dir);

}  // namespace sorvane
