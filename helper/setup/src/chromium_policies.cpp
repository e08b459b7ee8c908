/*
 * Writes and removes one managed policy file per Chromium-type browser. For each place whose
 * browser is present, the file turns DNS over HTTPS off and, where possible, names the extension
 * to install. The extension entry is left out when its update manifest is not installed or when
 * another policy file in the same folder already sets the list; the latter adds a warning. Paths
 * are looked up under a root directory, while the texts written and the warnings use the real
 * paths.
 */
#include "chromium_policies.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "contract/contract.hpp"
#include "file_tree.hpp"
#include "paths.hpp"

namespace sorvane::helper::setup {

namespace {

constexpr const char* kForcelistKey = "ExtensionInstallForcelist";
// A policy file bigger than this is nobody's list of extensions; it is not read.
constexpr std::uintmax_t kMaxPolicyFileBytes = 1024 * 1024;

bool exists_under(const std::filesystem::path& root, std::string_view real_path) {
  struct stat info {};
  return ::stat(under_root(root, real_path).c_str(), &info) == 0;
}

bool is_regular_file_under(const std::filesystem::path& root, std::string_view real_path) {
  struct stat info {};
  return ::stat(under_root(root, real_path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool browser_present(const std::filesystem::path& root, const ChromiumPolicyPlace& place) {
  const auto& folders = place.browser_folders;
  // A place that names no folder has nothing to look for, so it counts as present and always gets
  // its file.
  if (std::all_of(folders.begin(), folders.end(), [](std::string_view folder) { return folder.empty(); })) return true;
  return std::any_of(folders.begin(), folders.end(),
                     [&](std::string_view folder) { return !folder.empty() && exists_under(root, folder); });
}

bool sets_forcelist(const std::filesystem::path& file) {
  std::error_code error;
  // On an error file_size returns the largest possible value, so a file that vanishes in between
  // is skipped as too big.
  if (!std::filesystem::is_regular_file(file, error) || std::filesystem::file_size(file, error) > kMaxPolicyFileBytes)
    return false;
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Chromium skips a file it cannot parse, so it holds no list either.
  const auto document = nlohmann::json::parse(text, nullptr, false);
  // A failed parse gives a discarded value, which is not an object, so it ends here as false.
  return document.is_object() && document.contains(kForcelistKey);
}

// The forcelist entry for this file, or nothing (with a warning) when it must stay out.
std::optional<std::string> forcelist_for(const std::filesystem::path& root, const ChromiumPolicyPlace& place,
                                         std::vector<std::string>& warnings) {
  // A helper installed from a build, without the package, has no CRX to offer.
  if (!is_regular_file_under(root, embedded::chromium_update_manifest)) return std::nullopt;
  const auto other = other_forcelist_file(under_root(root, place.file()));
  if (!other) return extension_forcelist_entry();
  const auto folder = std::filesystem::path(place.folder);
  // Names the file by its real folder, without the root, so the message fits the installed system.
  warnings.push_back("Left the Sorvane extension out of " + place.file() + " because " +
                     (folder / other->filename()).string() + " already sets ExtensionInstallForcelist; add \"" +
                     extension_forcelist_entry() + "\" to that list to have the browser install it");
  return std::nullopt;
}

}  // namespace

std::string extension_forcelist_entry() {
  return std::string(contract::kChromiumExtensionId) + ";file://" + std::string(embedded::chromium_update_manifest);
}

std::string chromium_policy_text(const std::optional<std::string>& forcelist_entry) {
  // Keeps keys in insertion order, so equal input gives the same bytes for the comparison before
  // writing.
  nlohmann::ordered_json policies{{"DnsOverHttpsMode", "off"}};
  if (forcelist_entry) policies[kForcelistKey] = {*forcelist_entry};
  return policies.dump(2) + "\n";
}

std::optional<std::filesystem::path> other_forcelist_file(const std::filesystem::path& our_file) {
  std::error_code error;
  std::vector<std::filesystem::path> others;
  // A folder that cannot be opened gives no entries here, and so no other file.
  for (const auto& entry : std::filesystem::directory_iterator(our_file.parent_path(), error)) {
    // Our own file is skipped, or the list from an earlier run would count as someone else's.
    if (entry.path().filename() != our_file.filename()) others.push_back(entry.path());
  }
  // Directory order is not fixed; sorting makes the warning name the same file each time.
  std::sort(others.begin(), others.end());
  for (const auto& file : others) {
    if (sets_forcelist(file)) return file;
  }
  return std::nullopt;
}

void write_chromium_policies(const std::filesystem::path& root, InstallRecord& record,
                             std::vector<std::string>& warnings) {
  for (const auto& place : kChromiumPolicyPlaces) {
    if (!browser_present(root, place)) continue;
    const auto file = under_root(root, place.file());
    // Recorded before the write, which may throw, so directories already made are not lost from
    // the record.
    record.add_created_directories(real_paths(root, make_directories(file.parent_path(), 0755)));
    const std::string text = chromium_policy_text(forcelist_for(root, place, warnings));
    // A missing file reads as nullopt, which differs from any text, so it is written; an equal one
    // is left untouched.
    if (read_file_if_present(file) != text) or_throw(replace_file_atomically(file, text, kRootFile));
  }
}

void remove_chromium_policies(const std::filesystem::path& root) {
  // Goes through every place without asking for the browser, so a file is also removed when its
  // browser has gone since.
  for (const auto& place : kChromiumPolicyPlaces) remove_file_if_present(under_root(root, place.file()));
}

}  // namespace sorvane::helper::setup
