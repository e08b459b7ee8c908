/*
 * Turns the install record into JSON on disk and back. Loading builds a fresh record, the methods
 * change it in memory without duplicates, and only saving makes those changes last.
 */
#include "install_record.hpp"

#include <algorithm>

#include "file_tree.hpp"

namespace sorvane::helper::setup {

void InstallRecord::add_created_directories(const std::vector<std::filesystem::path>& real_paths) {
  for (const auto& path : real_paths) {
    // A path already listed keeps its first place, so repeated installs leave the creation order
    // as it was.
    if (std::find(created_directories.begin(), created_directories.end(), path.string()) == created_directories.end()) {
      created_directories.push_back(path.string());
    }
  }
}

const FirefoxPolicyEntry* InstallRecord::find_firefox(const std::string& path) const {
  const auto it = std::find_if(firefox.begin(), firefox.end(), [&](const auto& entry) { return entry.path == path; });
  // Points into the vector, so adding an entry with set_firefox may leave it dangling.
  return it == firefox.end() ? nullptr : &*it;
}

void InstallRecord::set_firefox(FirefoxPolicyEntry entry) {
  const auto it = std::find_if(firefox.begin(), firefox.end(), [&](const auto& e) { return e.path == entry.path; });
  // One entry per path. A match is replaced whole, so a caller must carry over the old previous
  // value to keep it.
  if (it == firefox.end()) {
    firefox.push_back(std::move(entry));
  } else {
    *it = std::move(entry);
  }
}

InstallRecord load_install_record(const std::filesystem::path& file) {
  InstallRecord record;
  const auto text = read_file_if_present(file);
  if (!text) return record;
  try {
    const auto json = nlohmann::ordered_json::parse(*text);
    for (const auto& dir : json.at("created_directories")) record.created_directories.push_back(dir.get<std::string>());
    for (const auto& item : json.at("firefox")) {
      FirefoxPolicyEntry entry;
      entry.path = item.at("path").get<std::string>();
      entry.created_file = item.at("created_file").get<bool>();
      // A missing key means there was no value before; a JSON null is a value and stays distinct.
      if (item.contains("previous")) entry.previous = item.at("previous");
      record.firefox.push_back(std::move(entry));
    }
  } catch (const nlohmann::json::exception& error) {
    // Missing keys and wrong types land here as well as bad syntax.
    throw SetupError(file.string() + ": not a record this program wrote (" + error.what() + ")");
  }
  return record;
}

void save_install_record(const std::filesystem::path& file, const InstallRecord& record) {
  nlohmann::ordered_json json;
  json["version"] = 1;
  json["created_directories"] = record.created_directories;
  // Set even when there are no entries, because loading throws if the key is missing.
  json["firefox"] = nlohmann::ordered_json::array();
  for (const auto& entry : record.firefox) {
    nlohmann::ordered_json item;
    item["path"] = entry.path;
    item["created_file"] = entry.created_file;
    if (entry.previous) item["previous"] = *entry.previous;
    json["firefox"].push_back(std::move(item));
  }
  or_throw(replace_file_atomically(file, json.dump(2) + "\n", kRootsAlone));
}

}  // namespace sorvane::helper::setup
