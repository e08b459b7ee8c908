/*
 * Checks where the data directory lies and how web data from older folders is taken over into it.
 * The web data tests work in a scratch directory: they lay out old folders, call
 * adopt_old_web_data and look at the files and modes that result.
 */
#include "bridge/data_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "bridge/old_web_data.hpp"
#include "test_support/temp_dir_test.hpp"

namespace sorvane {
namespace {

TEST(DataDir, JoinsTheUserDataFolderWithTheBundleId) {
  EXPECT_EQ(data_dir_from("/home/u/.local/share", "/tmp"), "/home/u/.local/share/com.kelo.sorvane");
}

TEST(DataDir, FallsBackToTheTempFolder) { EXPECT_EQ(data_dir_from("", "/var/tmp"), "/var/tmp/com.kelo.sorvane"); }

class WebData : public test_support::TempDirTest {
 protected:
  WebDataDirs old_dirs() const { return {dir / "share" / "sorvane", dir / "cache" / "sorvane"}; }
  WebDataDirs new_dirs() const { return web_data_dirs(dir / "share" / "com.kelo.sorvane"); }
  // Gives 0 when stat fails, so a missing folder cannot pass for an owner-only one. The mask drops
  // the file type and keeps the permission, setuid, setgid and sticky bits.
  static unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
};

TEST_F(WebData, LivesInsideTheDataDirectoryOwnerOnly) {
  const WebDataDirs dirs = new_dirs();
  EXPECT_EQ(dirs.data, dir / "share" / "com.kelo.sorvane" / "web-data");
  EXPECT_EQ(dirs.cache, dir / "share" / "com.kelo.sorvane" / "web-cache");
  adopt_old_web_data(old_dirs(), dirs);  // nothing old to take over
  EXPECT_EQ(mode_of(dirs.data), 0700u);
  EXPECT_EQ(mode_of(dirs.cache), 0700u);
}

TEST_F(WebData, TheOldLocalStorageMovesInOnceAndIsNotLeftReadable) {
  std::filesystem::create_directories(old_dirs().data / "localstorage");
  std::ofstream(old_dirs().data / "localstorage" / "sorvane_app_0.localstorage") << "session log";
  std::filesystem::create_directories(old_dirs().cache / "WebKitCache");
  adopt_old_web_data(old_dirs(), new_dirs());
  // The old folders must be gone and not just copied, or the session log would still lie in the
  // old place.
  EXPECT_FALSE(std::filesystem::exists(old_dirs().data));
  EXPECT_FALSE(std::filesystem::exists(old_dirs().cache));
  EXPECT_EQ(read(new_dirs().data / "localstorage" / "sorvane_app_0.localstorage"), "session log");
  EXPECT_TRUE(std::filesystem::is_directory(new_dirs().cache / "WebKitCache"));
  EXPECT_EQ(mode_of(new_dirs().data), 0700u);

  // Later starts keep what is there, even when an old folder shows up again.
  std::filesystem::create_directories(old_dirs().data / "localstorage");
  // The text differs from the first one, so that overwriting the adopted file would show.
  std::ofstream(old_dirs().data / "localstorage" / "sorvane_app_0.localstorage") << "older";
  adopt_old_web_data(old_dirs(), new_dirs());
  EXPECT_EQ(read(new_dirs().data / "localstorage" / "sorvane_app_0.localstorage"), "session log");
}

TEST_F(WebData, AFolderIsNeverMovedIntoItself) {
  const std::filesystem::path data_dir = dir / "share" / "com.kelo.sorvane";
  std::filesystem::create_directories(data_dir);
  std::ofstream(data_dir / "blocker.json") << "{}";
  // The old data folder is here the data directory itself, and the new one is its web-data
  // subfolder. Moving the contents would carry blocker.json into web-data, away from where it
  // belongs.
  adopt_old_web_data({data_dir, {}}, web_data_dirs(data_dir));
  EXPECT_EQ(read(data_dir / "blocker.json"), "{}");
  EXPECT_FALSE(std::filesystem::exists(web_data_dirs(data_dir).data / "blocker.json"));
}

}  // namespace
}  // namespace sorvane
