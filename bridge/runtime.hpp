#pragma once
// The task runtime: a small Asio thread pool on which task commands and the
// background tasks run. Answers go back to the main thread through the shell.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace sorvane {

class TaskRuntime {
 public:
  using Duration = std::chrono::steady_clock::duration;

  explicit TaskRuntime(unsigned threads = 2);
  ~TaskRuntime();  // stops the pool; running tasks are dropped
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  /// Starts `task` on a worker thread without waiting for it. An exception
  /// escaping the task ends that task only.
  void spawn(std::function<void()> task);

  /// Runs `round` now and then every `interval` for the life of the runtime. A
  /// round that comes late is run once at once, then the rhythm goes on from it.
  void run_every(Duration interval, std::function<void()> round);

  /// Runs `attempt` up to `count` times, `gap` apart, until it gives true.
  void run_attempts(int count, Duration gap, std::function<bool()> attempt);

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace sorvane
