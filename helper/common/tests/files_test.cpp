/*
 * Checks the file helpers against a real scratch directory: reading, atomic replacement, clearing
 * leftover temporaries and setting a broken file aside. The tests look at the returned value or
 * failure and also at what is left on disk. Listing the whole directory afterwards is what shows
 * that no temporary stayed behind and no neighbouring file was touched.
 */
#include "files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include "scratch_dir.hpp"

namespace sorvane::helper {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ScratchDirTest {
 protected:
  // Sorted, because directory iteration has no fixed order and the tests compare whole lists.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
};

TEST_F(FilesTest, ReadingTellsAMissingFileFromOneThatCannotBeRead) {
  std::ofstream(dir() / "text") << "some\nlines\n";
  fs::create_directory(dir() / "a-directory");
  EXPECT_EQ(read_file(dir() / "text").value(), std::optional<std::string>("some\nlines\n"));
  EXPECT_EQ(read_file(dir() / "missing").value(), std::nullopt);
  // A path that runs through a regular file cannot exist, so it counts as missing and not as a
  // read failure.
  EXPECT_EQ(read_file(dir() / "text" / "below-a-file").value(), std::nullopt);
  const auto directory = read_file(dir() / "a-directory");
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.failure().text, (dir() / "a-directory").string() + ": not a regular file");
}

TEST_F(FilesTest, ReplacingGivesTheNewFileItsModeAndOwnerAndLeavesNoTemporary) {
  struct Case {
    FileMode mode;
    uid_t expected_uid;
  };
  const bool root = ::geteuid() == 0;
  std::vector<Case> cases = {{FileMode{0600, std::nullopt}, ::geteuid()}, {FileMode{0644, std::nullopt}, ::geteuid()}};
  // Giving a file to another user needs root, so this case is added only then.
  if (root) cases.push_back({FileMode{0640, FileOwner{65534, 65534}}, 65534});
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.mode.mode);
    // Opening truncates, so each round starts from "old" whatever the round before left.
    std::ofstream(dir() / "file") << "old";
    ASSERT_EQ(replace_file_atomically(dir() / "file", "new text\n", test_case.mode), std::nullopt);
    EXPECT_EQ(read_text(dir() / "file"), "new text\n");
    struct stat info {};
    ASSERT_EQ(::stat((dir() / "file").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries and keeps the permission and
    // special bits.
    EXPECT_EQ(info.st_mode & 07777, test_case.mode.mode);
    EXPECT_EQ(info.st_uid, test_case.expected_uid);
    EXPECT_EQ(names(), std::vector<std::string>{"file"});
  }
}

TEST_F(FilesTest, AFailedReplaceLeavesTheFileAsItWasAndNoTemporary) {
  std::ofstream(dir() / "file") << "kept";
  fs::create_directory(dir() / "a-directory");
  // The first failure comes from the callback that supplies the content, and its text must reach
  // the caller unchanged.
  const auto filler_failure = replace_file_atomically(
      dir() / "file",
      [](int) {
        return std::optional<Failure>(Failure{EIO, "source: Input/output error"});
      },
      FileMode{});
  ASSERT_TRUE(filler_failure);
  EXPECT_EQ(filler_failure->text, "source: Input/output error");
  // The second failure comes at the end: a regular file cannot be renamed over a directory, which
  // gives EISDIR.
  const auto rename_failure = replace_file_atomically(dir() / "a-directory", "text", FileMode{});
  ASSERT_TRUE(rename_failure);
  EXPECT_EQ(rename_failure->error, EISDIR);
  EXPECT_EQ(read_text(dir() / "file"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"a-directory", "file"}));
}

TEST_F(FilesTest, OnlyOurOwnLeftoverTemporariesAreRemoved) {
  for (const char* name : {".file.sorvane-Ab12Cd", ".file.sorvane-XyZ987", ".file.sorvane-short",
                           ".other.sorvane-Ab12Cd", "file", ".file.tmp-Ab12Cd"}) {
    std::ofstream(dir() / name) << "x";
  }
  // Two names match: the prefix built from this file's name, then exactly six characters. "short"
  // has five, and .other belongs to another file.
  EXPECT_EQ(remove_leftover_temporaries(dir() / "file"), 2);
  EXPECT_EQ(names(),
            (std::vector<std::string>{".file.sorvane-short", ".file.tmp-Ab12Cd", ".other.sorvane-Ab12Cd", "file"}));
}

// The same form as the program's own files, and an earlier copy is never replaced.
TEST_F(FilesTest, AnUnreadableFileIsSetAsideUnderATimeStampedName) {
  std::vector<fs::path> set_aside_copies;
  // The three rounds normally fall within one second and so want the same name; the later ones
  // then get -2 and -3, which the pattern below allows.
  for (const char* text : {"first broken", "second broken", "third broken"}) {
    std::ofstream(dir() / "rules.json") << text;
    const auto aside = set_aside(dir() / "rules.json");
    ASSERT_TRUE(aside.ok()) << aside.failure().text;
    set_aside_copies.push_back(aside.value());
    EXPECT_EQ(read_text(aside.value()), text);
  }
  EXPECT_FALSE(fs::exists(dir() / "rules.json"));
  const std::regex stamped(R"(rules\.json\.corrupt-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ(-[23])?)");
  for (const fs::path& copy : set_aside_copies) {
    EXPECT_TRUE(std::regex_match(copy.filename().string(), stamped)) << copy;
  }
  // Three names for three rounds show that no copy overwrote an earlier one.
  EXPECT_EQ(names().size(), 3u);
  EXPECT_FALSE(set_aside(dir() / "rules.json").ok());  // nothing left to set aside
}

}  // namespace
}  // namespace sorvane::helper
