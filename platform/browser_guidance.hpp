#pragma once
// What the user must do to connect a browser, for the browsers installed on
// this machine: the text the status panel's tracking row shows while no
// browser is connected. Its first line says what is wrong; each further line
// is one step for one browser.

#include <filesystem>
#include <string>

namespace sorvane {

inline constexpr const char* kNoBrowserConnectedLine = "No browser is connected.";

struct ExtensionPlaces {
  // The Chromium extension's update manifest, as the package installs it.
  std::filesystem::path chromium_update_manifest;
  // The Firefox add-on in the system extension folder, as the package installs it.
  std::filesystem::path firefox_system_addon;
};

// The places this build's package uses.
ExtensionPlaces packaged_extension_places();

// Looks at the browsers' programs, the helper's policy files and the
// package's extension files below `machine_root` ("/" but in tests).
std::string no_browser_guidance(const std::filesystem::path& machine_root, const ExtensionPlaces& places);

}  // namespace sorvane
