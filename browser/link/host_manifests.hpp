#pragma once
// The native messaging host manifests that tell each browser where
// sorvane-browser-host is and which extension may start it.

#include <filesystem>
#include <string>
#include <vector>

namespace sorvane::browser {

inline constexpr const char* kHostName = "com.kelo.sorvane";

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

// The per-user places: Chromium, Google Chrome and Firefox.
std::vector<ManifestPlace> user_manifest_places(const std::filesystem::path& home);

// Writes the manifest for every browser whose folder exists under `home`
// (each through a temporary file, fsync and rename; an identical file is left
// alone). Gives a text per place that could not be written.
std::vector<std::string> write_user_host_manifests(const std::filesystem::path& home,
                                                   const std::filesystem::path& host_binary);

}  // namespace sorvane::browser
