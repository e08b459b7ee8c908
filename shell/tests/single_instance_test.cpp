// The data directory's instance lock: one holder at a time, released when the
// holder goes, never kept alive by a child process.
#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <optional>

#include "test_support/temp_dir_test.hpp"

extern char** environ;

namespace sorvane {
namespace {

using Outcome = InstanceLock::Outcome;
using InstanceLockTest = test_support::TempDirTest;

TEST_F(InstanceLockTest, OneHolderAtATimeAndFreeAgainOnceReleased) {
  std::optional<InstanceLock> first = InstanceLock::take(dir);
  EXPECT_EQ(first->outcome(), Outcome::held);
  // A second open of the file is a separate holder, as another process would be.
  EXPECT_EQ(InstanceLock::take(dir).outcome(), Outcome::held_elsewhere);
  EXPECT_EQ(InstanceLock::take(dir).outcome(), Outcome::held_elsewhere);

  struct stat info {};
  ASSERT_EQ(::stat((dir / kInstanceLockFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  first.reset();
  EXPECT_EQ(InstanceLock::take(dir).outcome(), Outcome::held);
}

TEST_F(InstanceLockTest, MovingTheLockKeepsItHeld) {
  InstanceLock moved = InstanceLock::take(dir);
  {
    InstanceLock target = std::move(moved);
    EXPECT_EQ(target.outcome(), Outcome::held);
    EXPECT_EQ(InstanceLock::take(dir).outcome(), Outcome::held_elsewhere);
    InstanceLock other = InstanceLock::take(dir);
    other = std::move(target);  // the held lock survives being assigned over a refused one
    EXPECT_EQ(InstanceLock::take(dir).outcome(), Outcome::held_elsewhere);
  }
  EXPECT_EQ(InstanceLock::take(dir).outcome(), Outcome::held);
}

TEST_F(InstanceLockTest, AMissingDirectoryLeavesTheLockUnavailable) {
  EXPECT_EQ(InstanceLock::take(dir / "missing").outcome(), Outcome::unavailable);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(InstanceLockTest, AChildProcessDoesNotKeepTheLock) {
  std::optional<InstanceLock> lock = InstanceLock::take(dir);
  ASSERT_EQ(lock->outcome(), Outcome::held);
  // WebKit starts helper processes that outlive a crashed program for a moment.
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_path, seconds, nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);

  lock.reset();
  Outcome again = InstanceLock::take(dir).outcome();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(again, Outcome::held);
}

}  // namespace
}  // namespace sorvane
