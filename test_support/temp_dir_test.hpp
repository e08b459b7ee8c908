#pragma once
// A test fixture with a fresh directory `dir` per test, removed afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/temp_dir.hpp"

namespace sorvane::test_support {

class TempDirTest : public ::testing::Test {
 protected:
  void write(const std::filesystem::path& file, std::string_view bytes) const { temp_.write(file, bytes); }
  std::string read(const std::filesystem::path& file) const { return temp_.read(file); }
  std::vector<std::string> files_starting_with(std::string_view prefix) const {
    return temp_.files_starting_with(prefix);
  }

 private:
  TempDir temp_;

 protected:
  const std::filesystem::path dir = temp_.path();
};

}  // namespace sorvane::test_support
