// What an install added outside files that are ours by name, so that
// uninstall takes away exactly that and nothing of anyone else's.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::helper::setup {

// A Firefox policies.json that we added our DNS-over-HTTPS entry to.
struct FirefoxPolicyEntry {
  std::string path;                                // real path, as on the installed system
  bool created_file = false;                       // the file did not exist before us
  std::optional<nlohmann::ordered_json> previous;  // the entry's value before ours, if any
};

struct InstallRecord {
  std::vector<std::string> created_directories;  // real paths, in creation order
  std::vector<FirefoxPolicyEntry> firefox;

  void add_created_directories(const std::vector<std::filesystem::path>& real_paths);
  [[nodiscard]] const FirefoxPolicyEntry* find_firefox(const std::string& path) const;
  void set_firefox(FirefoxPolicyEntry entry);
};

// A missing file gives an empty record; one that does not parse throws SetupError.
InstallRecord load_install_record(const std::filesystem::path& file);
void save_install_record(const std::filesystem::path& file, const InstallRecord& record);

}  // namespace sorvane::helper::setup
