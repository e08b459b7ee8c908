// A save that a read-only or full disk refuses is kept pending and written by
// the next tracking round, or when the store goes away at the end of the
// program. Runs in a private mount namespace, so it needs root; it skips otherwise.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "blocker/commands.hpp"
#include "blocker/tracking.hpp"
#include "test_support/fakes.hpp"
#include "test_support/temp_dir.hpp"

namespace sorvane {
namespace {

using test_support::FakeClock;
using test_support::FakeHelper;
using test_support::FakePlatform;
using test_support::TempDir;

class SaveRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    std::filesystem::create_directory(data);
  }
  void TearDown() override { ::umount2(data.c_str(), MNT_DETACH); }

  void start() {
    store = std::make_unique<GuardedStore>(load_store(data, clock));
    ctx = std::make_unique<BlockerContext>(BlockerContext{*store, helper, platform, clock, [](std::function<void()>) {},
                                                          [](std::chrono::milliseconds) {}});
  }
  /// Adds a group through the command, as the page would, and expects success.
  void add_group(const std::string& name) {
    const Result<Json> answer = add_block_group(*ctx, {name, std::nullopt, false, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<Json>(answer)) << std::get<AppError>(answer).debug();
  }
  bool file_has_group(const std::string& name) const {
    const Json file = Json::parse(dir.read(data / kStateFileName));
    for (const auto& group : file.at("groups"))
      if (group.at("name") == name) return true;
    return false;
  }

  TempDir dir;
  std::filesystem::path data = dir.path() / "data";
  FakeClock clock;
  FakeHelper helper;
  FakePlatform platform;
  std::unique_ptr<GuardedStore> store;
  std::unique_ptr<BlockerContext> ctx;
};

TEST_F(SaveRetry, AChangeMadeWhileTheDirectoryIsReadOnlyIsWrittenByTheNextRound) {
  start();
  ASSERT_EQ(::mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  add_group("Written later");
  TrackingTick tick{TrackingContext{*store, helper, platform, clock, [] {}}};
  tick.run_round();
  EXPECT_FALSE(file_has_group("Written later"));  // still read-only: nothing written, nothing lost

  ASSERT_EQ(::umount2(data.c_str(), 0), 0);  // the disk comes back
  tick.run_round();
  EXPECT_TRUE(file_has_group("Written later"));
}

TEST_F(SaveRetry, AChangeMadeWhileTheDiskIsFullIsWrittenWhenTheProgramEnds) {
  ASSERT_EQ(::mount("sorvane-test", data.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0);
  start();
  {
    std::ofstream filler(data / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  add_group("Written at exit");
  EXPECT_FALSE(file_has_group("Written at exit"));

  std::filesystem::remove(data / "filler");  // room again
  ctx.reset();
  store.reset();  // the program ends
  EXPECT_TRUE(file_has_group("Written at exit"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data), {}), 1);  // no temporary file left
}

}  // namespace
}  // namespace sorvane
