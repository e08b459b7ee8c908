#include "host_manifests.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

namespace sorvane::browser {

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Temporary file in the same folder, fsync, rename over the target, fsync of
// the folder: a reader sees the old file or the new one, never a part.
std::optional<std::string> write_file_safely(const std::filesystem::path& path, const std::string& text) {
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return std::string(std::strerror(errno));
  bool written = ::fchmod(fd, 0644) == 0 &&
                 ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  int error = errno;
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    if (written) error = errno;
    ::unlink(temporary.c_str());
    return std::string(std::strerror(error));
  }
  if (int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return std::nullopt;
}

}  // namespace

std::string host_manifest_text(BrowserFamily family, const std::filesystem::path& host_binary) {
  nlohmann::ordered_json manifest{
      {"name", std::string(kHostName)},
      {"description", "Sorvane browser tracking"},
      {"path", host_binary.string()},
      {"type", "stdio"},
  };
  if (family == BrowserFamily::chromium) {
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
    std::filesystem::create_directories(place.manifest.parent_path(), error);
    if (error) {
      failures.push_back("Cannot create " + place.manifest.parent_path().string() + ": " + error.message());
      continue;
    }
    if (auto failure = write_file_safely(place.manifest, text)) {
      failures.push_back("Cannot write " + place.manifest.string() + ": " + *failure);
    }
  }
  return failures;
}

}  // namespace sorvane::browser
