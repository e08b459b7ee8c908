/*
 * Gives each test a directory of its own and helpers to fill and inspect it. A derived fixture
 * that overrides SetUp or TearDown must call the one here too, or dir is not made or removed.
 */
#pragma once
// A fresh directory per test, removed afterwards.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace sorvane::testing {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvane-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so dir is taken from the buffer afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // Gives back access a test may have taken away, which would block the removal.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir, ignored);
  }

  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
  std::string read(const std::string& name) const {
    // A missing file reads as "", just like an empty one.
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  /// Names of the files in the directory whose name starts with `prefix`.
  std::vector<std::string> files_starting_with(const std::string& prefix) const {
    std::vector<std::string> found;
    // The order of entries is unspecified.
    for (auto& entry : std::filesystem::directory_iterator(dir)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(prefix)) found.push_back(name);
    }
    return found;
  }

  std::filesystem::path dir;
};

}  // namespace sorvane::testing
