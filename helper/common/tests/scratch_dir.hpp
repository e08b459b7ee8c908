#pragma once
// A fixture with a temporary directory of its own, removed after each test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "files.hpp"

namespace sorvane::helper {

class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvane-helper-common-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir() const { return dir_; }

  // The file's text, empty when it is missing.
  static std::string read_text(const std::filesystem::path& path) { return read_file(path).value().value_or(""); }

  std::string dir_;
};

}  // namespace sorvane::helper
