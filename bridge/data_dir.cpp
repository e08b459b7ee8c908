/*
 * Builds paths by joining names only; nothing is created or checked on disk, and an empty per-user
 * folder selects the temp folder.
 */
#include "bridge/data_dir.hpp"

#include "bridge/app_info.hpp"

namespace sorvane {

std::filesystem::path data_dir_from(const std::string& user_data_dir, const std::string& temp_dir) {
  std::filesystem::path base =
      user_data_dir.empty() ? std::filesystem::path(temp_dir) : std::filesystem::path(user_data_dir);
  return base / kApplicationId;
}

WebDataDirs web_data_dirs(const std::filesystem::path& data_dir) {
  return {data_dir / "web-data", data_dir / "web-cache"};
}

}  // namespace sorvane
