/*
 * Runs the file helpers against a real temporary directory: the atomic write, the move that sets a
 * damaged file aside, and the sweep of leftover temporary files. The write and the move report
 * through an optional, but in opposite senses: the write returns text when it fails, the move
 * returns the new path when it succeeds. Where a replacement is refused, the tests also check that
 * the earlier contents survive.
 */
#include "blocker/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "blocker/timestamps.hpp"
#include "test_support/temp_dir.hpp"

namespace sorvane {
namespace {

using test_support::TempDir;

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNoTempFile) {
  TempDir dir;
  // The old text is longer than the new one, so an overwrite in place without truncation would
  // leave a tail and fail the comparison.
  dir.write("old contents that are longer than the new ones");
  EXPECT_EQ(write_file_atomically(dir.file(), "{}\n"), std::nullopt);
  EXPECT_EQ(dir.read(), "{}\n");
  EXPECT_EQ(dir.other_files(), std::vector<std::string>{});
}

TEST(AtomicFile, ANewFileGetsTheModeAsked) {
  TempDir dir;
  // A umask of 022 takes nothing away from 0600 or 0644, so the expected modes hold whatever umask
  // the test was started with.
  const mode_t was = ::umask(022);
  for (const mode_t mode : {mode_t{0600}, mode_t{0644}}) {
    const auto file = dir.path() / ("mode-" + std::to_string(mode) + ".json");
    ASSERT_EQ(write_file_atomically(file, "{}"), std::nullopt);
    // The second write replaces a file that exists already: the mode asked for has to win over the
    // one the first write left.
    ASSERT_EQ(write_file_atomically(file, "{}", mode), std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, mode) << file;
  }
  ::umask(was);
}

TEST(AtomicFile, ReportsAFailureAndKeepsWhatWasThere) {
  TempDir dir;
  std::filesystem::create_directory(dir.file());  // cannot be replaced by a file
  auto failure = write_file_atomically(dir.file(), "new");
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("cannot write " + dir.file().string()), std::string::npos) << *failure;
  EXPECT_TRUE(std::filesystem::is_directory(dir.file()));
  EXPECT_EQ(dir.other_files(), std::vector<std::string>{});

  failure = write_file_atomically(dir.path() / "missing" / "a.json", "x");
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("cannot write " + (dir.path() / "missing" / "a.json").string()), std::string::npos)
      << *failure;
}

TEST(AtomicFile, SetAsideKeepsEveryCopyAndNeverReplacesOne) {
  TempDir dir;
  const Instant when = *parse_instant("2025-03-03T11:00:00.5Z");
  dir.write("first");
  auto first = set_aside(dir.file(), when);
  ASSERT_TRUE(first.has_value());
  // The time's colons become dashes and its fraction is padded to three digits: 11:00:00.5 gives
  // 11-00-00.500.
  EXPECT_EQ(first->filename(), "blocker.json.corrupt-2025-03-03T11-00-00.500Z");
  EXPECT_EQ(dir.read(*first), "first");
  EXPECT_FALSE(std::filesystem::exists(dir.file()));

  dir.write("second");  // same instant: the move fails rather than replace the first copy
  EXPECT_EQ(set_aside(dir.file(), when), std::nullopt);
  EXPECT_EQ(dir.read(*first), "first");
  EXPECT_EQ(dir.read(), "second");

  // One millisecond is enough for a name that is still free.
  auto later = set_aside(dir.file(), when + std::chrono::milliseconds(1));
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(dir.read(*later), "second");
}

TEST(AtomicFile, StaleTempFilesAreRemovedAndNothingElse) {
  TempDir dir;
  // Two shapes count as leftovers: name.json.XXXXXX, and .name.json.tmp-XXXXXX with its leading
  // dot; the suffix is six letters or digits.
  const std::vector<std::string> stale = {"blocker.json.a1B2c3", "settings.json.XyZ789", ".blocker.json.tmp-a1B2c3",
                                          ".settings.json.tmp-XyZ789"};
  // Near misses of those shapes: a suffix of seven characters or with a dash in it, no leading dot
  // before a tmp- name, nothing in front of .json, or another extension.
  const std::vector<std::string> kept = {
      "blocker.json",     "settings.json",       ".instance.lock",   "blocker.json.corrupt-2025-03-03T11-00-00Z",
      ".notes.tmp-short", "x.json.tmp-abcdef",   "notes.txt.abcdef", "blocker.json.ab-def",
      ".json.abcdef",     "blocker.json.abcdefg"};
  for (const auto& name : stale) std::ofstream(dir.path() / name) << "half";
  for (const auto& name : kept) std::ofstream(dir.path() / name) << "keep";
  std::filesystem::create_directory(dir.path() / ".dir.json.tmp-abcdef");  // not a file of ours

  remove_stale_temp_files(dir.path());

  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(dir.path() / name)) << name;
  for (const auto& name : kept) EXPECT_EQ(dir.read(dir.path() / name), "keep") << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / ".dir.json.tmp-abcdef"));
  remove_stale_temp_files(dir.path() / "missing");  // no directory: nothing to do, no failure
}

}  // namespace
}  // namespace sorvane
