/*
 * Exercises HostsFile on real files, where the section text comes from render_section and the
 * result is read back from disk. It covers a write that changes nothing, a path that is a symbolic
 * link, a file that does not exist yet and a path that cannot be read as a file.
 */
#include "hosts_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "hosts_section.hpp"
#include "scratch_dir.hpp"

namespace sorvane::helper {
namespace {

namespace fs = std::filesystem;

class HostsFileTest : public ScratchDirTest {
 protected:
  // A rename puts a new inode at the path, so an unchanged number shows that the file was not
  // replaced.
  ino_t inode(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
  }
};

TEST_F(HostsFileTest, WritesOnlyWhenTheTextChanges) {
  const std::string path = dir_ + "/hosts";
  std::ofstream(path) << "127.0.0.1 localhost\n";
  const HostsFile hosts(path);
  const std::string section = render_section({"a.com"});
  const HostsUpdate first = hosts.apply(section);
  EXPECT_TRUE(first.changed);
  EXPECT_EQ(first.method, WriteMethod::Rename);
  const ino_t written = inode(path);
  const HostsUpdate again = hosts.apply(section);
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(inode(path), written);
  EXPECT_TRUE(hosts.has_section(section));
  // An empty section asks whether the file holds nothing of ours, which is false while one is
  // there.
  EXPECT_FALSE(hosts.has_section(""));
  EXPECT_TRUE(hosts.apply("").changed);
  EXPECT_EQ(read_text(path), "127.0.0.1 localhost\n");
}

TEST_F(HostsFileTest, ASymbolicLinkIsFollowedAndKept) {
  fs::create_directory(dir_ + "/real");
  std::ofstream(dir_ + "/real/hosts") << "10.0.0.1 nas\n";
  // The relative target is resolved from the link's own directory, not from the working directory
  // of the test.
  fs::create_symlink("real/hosts", dir_ + "/hosts");
  EXPECT_TRUE(HostsFile(dir_ + "/hosts").apply(render_section({"a.com"})).changed);
  EXPECT_TRUE(fs::is_symlink(dir_ + "/hosts"));
  EXPECT_EQ(read_text(dir_ + "/real/hosts"), "10.0.0.1 nas\n" + render_section({"a.com"}));
}

TEST_F(HostsFileTest, AMissingFileIsCreatedAndAnUnreadableOneIsLeftAlone) {
  EXPECT_TRUE(HostsFile(dir_ + "/new-hosts").apply(render_section({"a.com"})).changed);
  EXPECT_EQ(read_text(dir_ + "/new-hosts"), render_section({"a.com"}));
  fs::create_directory(dir_ + "/a-directory");
  const HostsUpdate update = HostsFile(dir_ + "/a-directory").apply(render_section({"a.com"}));
  ASSERT_TRUE(update.failure);
  // The failure must carry a real errno value for the log.
  EXPECT_NE(update.failure->error, 0);
  EXPECT_FALSE(update.changed);
  EXPECT_TRUE(fs::is_directory(dir_ + "/a-directory"));
}

}  // namespace
}  // namespace sorvane::helper
