#include "bridge/data_dir.hpp"

#include <gtest/gtest.h>

namespace sorvane {
namespace {

TEST(DataDir, JoinsTheUserDataFolderWithTheBundleId) {
  EXPECT_EQ(data_dir_from("/home/u/.local/share", "/tmp"), "/home/u/.local/share/com.kelo.sorvane");
}

TEST(DataDir, FallsBackToTheTempFolder) { EXPECT_EQ(data_dir_from("", "/var/tmp"), "/var/tmp/com.kelo.sorvane"); }

}  // namespace
}  // namespace sorvane
