/*
 * Builds the JSON manifest through which a browser finds and starts the host binary, and installs
 * it for the current user. The writer walks the list of places, builds the text for each browser's
 * family and compares it with what is on disk, so a repeated run with the same host writes
 * nothing. A failure at one place is collected as text and the loop goes on to the next.
 */
#include "host_manifests.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "blocker/atomic_file.hpp"

namespace sorvane::browser {

namespace {

// A file that cannot be opened gives an empty string, which equals no manifest text, so the caller
// goes on to write.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string host_manifest_text(BrowserFamily family, const std::filesystem::path& host_binary) {
  // The ordered type keeps the keys as inserted, so equal input gives equal bytes, which the
  // writer's comparison needs.
  nlohmann::ordered_json manifest{
      {"name", std::string(kHostName)},
      {"description", "Sorvane browser tracking"},
      {"path", host_binary.string()},
      {"type", "stdio"},
  };
  if (family == BrowserFamily::chromium) {
    // The braces around one string make a one-element array, the form both families' lists take.
    manifest["allowed_origins"] = {"chrome-extension://" + std::string(contract::kChromiumExtensionId) + "/"};
  } else {
    manifest["allowed_extensions"] = {std::string(contract::kFirefoxExtensionId)};
  }
  return manifest.dump(2) + "\n";
}

std::vector<ManifestPlace> user_manifest_places(const UserFolders& folders) {
  const std::string file = std::string(kHostName) + ".json";
  const std::filesystem::path chromium = folders.config_home / "chromium";
  const std::filesystem::path chrome = folders.config_home / "google-chrome";
  const std::filesystem::path firefox = folders.home / ".mozilla";
  return {
      {BrowserFamily::chromium, chromium, chromium / "NativeMessagingHosts" / file},
      {BrowserFamily::chromium, chrome, chrome / "NativeMessagingHosts" / file},
      {BrowserFamily::firefox, firefox, firefox / "native-messaging-hosts" / file},
  };
}

std::vector<std::string> write_user_host_manifests(const UserFolders& folders,
                                                   const std::filesystem::path& host_binary) {
  std::vector<std::string> failures;
  for (const ManifestPlace& place : user_manifest_places(folders)) {
    std::error_code error;
    // An unknown home or configuration folder gives a relative place: nothing to write there.
    if (!place.browser_folder.is_absolute() || !std::filesystem::is_directory(place.browser_folder, error)) continue;
    const std::string text = host_manifest_text(place.family, host_binary);
    if (std::filesystem::exists(place.manifest, error) && read_file(place.manifest) == text) continue;
    // Sets or clears the error itself, so a code left by the checks above does not count.
    std::filesystem::create_directories(place.manifest.parent_path(), error);
    if (error) {
      failures.push_back("Cannot create " + place.manifest.parent_path().string() + ": " + error.message());
      continue;
    }
    // Read by the browser, which runs as the same user; 0644 as a package installs them.
    if (auto failure = write_file_atomically(place.manifest, text, 0644)) failures.push_back(*failure);
  }
  return failures;
}

}  // namespace sorvane::browser
