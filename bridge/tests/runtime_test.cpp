/*
 * Checks the worker pool from outside: tasks count their runs in atomics and report back through
 * promises, on which the test thread waits. Together the cases cover parallel running, a throwing
 * task, repeated rounds and limited attempts.
 */
#include "bridge/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

namespace sorvane {
namespace {

TEST(TaskRuntime, SpawnedTasksRunOnSeveralWorkerThreads) {
  std::promise<void> both_running;
  std::atomic<int> arrived{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  // Declared last, so its workers end before what the tasks use goes away.
  TaskRuntime runtime;
  // The id is stored before the counter rises, so both ids are in the set once the promise is
  // ready. Only the task that brings the counter to 2 sets the promise, as a second set_value
  // would throw.
  auto task = [&] {
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    // Each task waits for the other: this only finishes with two workers.
    if (++arrived == 2) both_running.set_value();
    while (arrived < 2) std::this_thread::yield();
  };
  runtime.spawn(task);
  runtime.spawn(task);
  ASSERT_EQ(both_running.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(threads.size(), 2u);
  // The calling thread must not have run a task itself.
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(TaskRuntime, AFailingTaskDoesNotStopThePool) {
  TaskRuntime runtime;
  // An exception that left a worker's thread function would end the whole process, so the pool has
  // to catch it.
  runtime.spawn([] { throw std::runtime_error("boom"); });
  std::promise<int> later;
  runtime.spawn([&] { later.set_value(7); });
  EXPECT_EQ(later.get_future().get(), 7);
}

TEST(TaskRuntime, RunEveryRunsTheFirstRoundAtOnceThenRepeats) {
  TaskRuntime runtime;
  std::atomic<int> rounds{0};
  std::promise<void> third;
  runtime.run_every(std::chrono::milliseconds(20), [&] {
    // Tests for exactly 3 because later rounds may still run, and the promise can be set only
    // once.
    if (++rounds == 3) third.set_value();
  });
  ASSERT_EQ(third.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(TaskRuntime, RunAttemptsStopsAtSuccessOrAfterTheCount) {
  TaskRuntime runtime;
  std::atomic<int> until_success{0};
  std::atomic<int> never{0};
  std::promise<void> done;
  // Returns false at 1 and true at 2, so three of the five attempts must go unused.
  runtime.run_attempts(5, std::chrono::milliseconds(1), [&] { return ++until_success == 2; });
  runtime.run_attempts(3, std::chrono::milliseconds(1), [&] {
    if (++never == 3) done.set_value();
    return false;
  });
  // The promise speaks for the second series only; the pause below also leaves the first one time
  // to finish.
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for any extra attempt to show
  EXPECT_EQ(until_success.load(), 2);
  EXPECT_EQ(never.load(), 3);
}

}  // namespace
}  // namespace sorvane
