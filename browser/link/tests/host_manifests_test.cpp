/*
 * Checks the manifest texts against the templates the build produced, then runs the writer on
 * temporary home folders. Each test creates just the browser folders it wants found, calls the
 * writer and looks at the files and at the failures returned. No real home folder is touched,
 * because both folders are passed in.
 */
#include "host_manifests.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "test_support/temp_dir.hpp"

namespace sorvane::browser {
namespace {

using json = nlohmann::json;

using TempHome = test_support::TempDir;

// Parsing throws on a missing or broken file, so such a manifest fails the test.
json read_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

UserFolders folders(const TempHome& home) { return {home.path(), home.path() / ".config"}; }

ino_t inode_of(const std::filesystem::path& path) {
  // Zeroed first, so a failed stat gives inode 0.
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

TEST(HostManifests, MatchTheInstalledTemplates) {
  const std::filesystem::path host = SORVANE_BUILD_HOST_PATH;
  // Both sides are parsed, so layout and key order may differ from the template; names and values
  // may not.
  EXPECT_EQ(json::parse(host_manifest_text(BrowserFamily::chromium, host)),
            read_json(SORVANE_CHROMIUM_TEMPLATE_OUTPUT));
  EXPECT_EQ(json::parse(host_manifest_text(BrowserFamily::firefox, host)), read_json(SORVANE_FIREFOX_TEMPLATE_OUTPUT));
}

TEST(HostManifests, AreWrittenForTheBrowsersThatHaveRun) {
  TempHome home;
  // Google Chrome gets no folder, which stands for a browser that has never run; the writer must
  // not create one.
  std::filesystem::create_directories(home.path() / ".config/chromium");
  std::filesystem::create_directories(home.path() / ".mozilla");
  const auto chromium = home.path() / ".config/chromium/NativeMessagingHosts/com.kelo.sorvane.json";
  const auto firefox = home.path() / ".mozilla/native-messaging-hosts/com.kelo.sorvane.json";

  EXPECT_TRUE(write_user_host_manifests(folders(home), "/opt/one/sorvane-browser-host").empty());
  json written = read_json(chromium);
  EXPECT_EQ(written["path"], "/opt/one/sorvane-browser-host");
  EXPECT_EQ(written["allowed_origins"][0], "chrome-extension://nohcaohceanfoclgpgpalecmeomncgmf/");
  EXPECT_EQ(read_json(firefox)["allowed_extensions"][0], "sorvane@kelo.com");
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".config/google-chrome"));

  // The same content is left alone; a moved host is written anew.
  const ino_t before = inode_of(chromium);
  EXPECT_TRUE(write_user_host_manifests(folders(home), "/opt/one/sorvane-browser-host").empty());
  // Replacing the file through a temporary one would give the path another inode, so the same
  // number shows that nothing was written.
  EXPECT_EQ(inode_of(chromium), before);
  EXPECT_TRUE(write_user_host_manifests(folders(home), "/opt/two/sorvane-browser-host").empty());
  EXPECT_EQ(read_json(chromium)["path"], "/opt/two/sorvane-browser-host");
  EXPECT_EQ(read_json(firefox)["path"], "/opt/two/sorvane-browser-host");
  for (const auto& entry : std::filesystem::directory_iterator(chromium.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "com.kelo.sorvane.json");  // no temporary file left
  }
}

TEST(HostManifests, ChromiumFamilyFoldersFollowTheConfigurationFolder) {
  TempHome home;
  const auto config = home.path() / "elsewhere";
  std::filesystem::create_directories(config / "google-chrome");
  // A decoy: the configuration folder passed in lies elsewhere, so this one must stay untouched
  // although it exists.
  std::filesystem::create_directories(home.path() / ".config/google-chrome");
  std::filesystem::create_directories(home.path() / ".mozilla");

  EXPECT_TRUE(write_user_host_manifests({home.path(), config}, "/opt/sorvane-browser-host").empty());
  EXPECT_EQ(read_json(config / "google-chrome/NativeMessagingHosts/com.kelo.sorvane.json")["path"],
            "/opt/sorvane-browser-host");
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".mozilla/native-messaging-hosts/com.kelo.sorvane.json"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".config/google-chrome/NativeMessagingHosts"));
}

TEST(HostManifests, NothingIsWrittenForAnUnknownFolder) {
  TempHome home;
  std::filesystem::create_directories(home.path() / ".mozilla");
  const auto was = std::filesystem::current_path();
  // With empty folders the Firefox place is the relative ".mozilla", which exists from here, so
  // only the check for an absolute path keeps the writer out. The working directory is put back
  // before any check can fail.
  std::filesystem::current_path(home.path());
  const auto failures = write_user_host_manifests({"", ""}, "/opt/sorvane-browser-host");
  std::filesystem::current_path(was);
  EXPECT_TRUE(failures.empty());
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".mozilla/native-messaging-hosts"));
}

TEST(HostManifests, SayWhatCouldNotBeWritten) {
  TempHome home;
  std::filesystem::create_directories(home.path() / ".config/google-chrome");
  // A plain file where the folder should go makes creating it fail for root as well, which
  // permissions would not.
  std::ofstream(home.path() / ".config/google-chrome/NativeMessagingHosts") << "in the way";
  auto failures = write_user_host_manifests(folders(home), "/opt/sorvane-browser-host");
  // The other two browsers have no folder and are skipped, so one failure is left; the next line
  // reads it, hence the assertion.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("google-chrome/NativeMessagingHosts"), std::string::npos);
}

}  // namespace
}  // namespace sorvane::browser
