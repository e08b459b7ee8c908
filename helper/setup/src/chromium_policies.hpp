// The managed policy file of each Chromium-family browser: ours by name. It
// turns DNS over HTTPS off (so the browser sees the hosts file) and
// force-installs the Sorvane extension from the update manifest and CRX that
// the package ships.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/contract.hpp"
#include "install_record.hpp"

namespace sorvane::helper::setup {

struct ChromiumPolicyPlace {
  std::string_view folder;  // the managed folder, as contract.json lists it for the helper too
  [[nodiscard]] std::string file() const {
    return std::string(folder) + "/" + std::string(contract::kChromiumSetupPolicyFile);
  }
  // Written only where one of these exists (the browser's own configuration
  // or program folder); none: always, as those browsers read the file
  // whenever they are installed later.
  std::array<std::string_view, 2> browser_folders;
};

// The folders in contract.json's order: Chromium, Chrome, Brave, Edge.
inline constexpr const auto& kManagedDirs = contract::kChromiumManagedPolicyDirs;
static_assert(std::size(kManagedDirs) == 4, "a managed folder in contract.json without its place here");
inline constexpr ChromiumPolicyPlace kChromiumPolicyPlaces[] = {
    {kManagedDirs[0], {}},
    {kManagedDirs[1], {}},
    {kManagedDirs[2], {"/etc/brave", "/opt/brave.com/brave"}},
    // The Debian package makes /etc/opt/edge for its link to the host
    // manifest, so where it is installed Edge's file is written as Chrome's is.
    {kManagedDirs[3], {"/etc/opt/edge", "/opt/microsoft/msedge"}},
};

// "ID;file:///…/chromium-update.xml": the extension and where its update manifest is.
std::string extension_forcelist_entry();

// The file's text: DNS over HTTPS off, and the extension's forcelist entry when given.
std::string chromium_policy_text(const std::optional<std::string>& forcelist_entry);

// Another file of the managed folder (not `our_file`) that sets
// ExtensionInstallForcelist. Chromium does not join a policy set in two files
// of one folder: it takes one file's list whole and drops the other's.
std::optional<std::filesystem::path> other_forcelist_file(const std::filesystem::path& our_file);

// `root` prefixes every path; warnings are lines for the user.
void write_chromium_policies(const std::filesystem::path& root, InstallRecord& record,
                             std::vector<std::string>& warnings);
void remove_chromium_policies(const std::filesystem::path& root);

}  // namespace sorvane::helper::setup
