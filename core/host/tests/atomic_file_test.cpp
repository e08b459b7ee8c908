/*
 * Checks write_file_atomically and set_aside against real files in the directory the fixture
 * supplies. A write reports failure through an optional message, so nullopt means success, and two
 * tests also look for leftover files named after the target with a leading dot. The set_aside test
 * moves the same path twice to show that the earlier copy survives.
 */
#include "core/host/atomic_file.hpp"

#include "core/host/tests/temp_dir.hpp"

namespace sorvane {
namespace {

using AtomicFileTest = testing::TempDirTest;

TEST_F(AtomicFileTest, ReplacesTheWholeFileAndLeavesNoTempFile) {
  write("a.json", "old contents that are longer than the new ones");
  EXPECT_EQ(write_file_atomically(dir / "a.json", "{}\n"), std::nullopt);
  EXPECT_EQ(read("a.json"), "{}\n");
  EXPECT_EQ(files_starting_with(".a.json"), std::vector<std::string>{});
}

TEST_F(AtomicFileTest, ReportsAFailureAndKeepsTheOldFile) {
  std::filesystem::create_directory(dir / "a.json");  // cannot be replaced by a file
  auto failure = write_file_atomically(dir / "a.json", "new");
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("cannot replace"), std::string::npos) << *failure;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a.json"));
  EXPECT_EQ(files_starting_with(".a.json"), std::vector<std::string>{});
}

TEST_F(AtomicFileTest, FailsWhenTheDirectoryIsMissing) {
  auto failure = write_file_atomically(dir / "missing" / "a.json", "x");
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("cannot create a temporary file"), std::string::npos) << *failure;
}

TEST_F(AtomicFileTest, SetAsideMovesTheFileUnderAnotherNameEachTime) {
  write("s.json", "first");
  auto first = set_aside(dir / "s.json");
  // Writing the same path again forces the second set_aside to find a new name; reusing the first
  // one would lose the text "first".
  write("s.json", "second");
  auto second = set_aside(dir / "s.json");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_FALSE(std::filesystem::exists(dir / "s.json"));
  EXPECT_EQ(read(first->filename().string()), "first");
  EXPECT_EQ(read(second->filename().string()), "second");
  EXPECT_TRUE(first->filename().string().starts_with("s.json.corrupt-"));
}

}  // namespace
}  // namespace sorvane
