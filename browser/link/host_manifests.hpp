#pragma once
// The native messaging host manifests that tell each browser where
// sorvane-browser-host is and which extension may start it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "contract/contract.hpp"

namespace sorvane::browser {

inline constexpr std::string_view kHostName = contract::kNativeHostName;

enum class BrowserFamily { chromium, firefox };

// The manifest's JSON text for one browser family.
std::string host_manifest_text(BrowserFamily family, const std::filesystem::path& host_binary);

struct ManifestPlace {
  BrowserFamily family;
  // The browser's own folder in the home directory; present once the browser has run.
  std::filesystem::path browser_folder;
  // Where the manifest goes.
  std::filesystem::path manifest;
};

// A user's folders that browsers keep their settings in.
struct UserFolders {
  std::filesystem::path home;         // Firefox: ~/.mozilla
  std::filesystem::path config_home;  // Chromium and Google Chrome: $XDG_CONFIG_HOME, by default ~/.config
};

// The per-user places: Chromium, Google Chrome and Firefox.
std::vector<ManifestPlace> user_manifest_places(const UserFolders& folders);

// Writes the manifest for every browser whose folder exists
// (each with write_file_atomically; an identical file is left alone). Gives a text per place that could not be written.
std::vector<std::string> write_user_host_manifests(const UserFolders& folders,
                                                   const std::filesystem::path& host_binary);

}  // namespace sorvane::browser
