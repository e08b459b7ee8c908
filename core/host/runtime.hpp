#pragma once
// The task runtime: a small Asio thread pool on which task commands and the
// background tasks run. Answers go back to the main thread through the shell.

#include <asio/io_context.hpp>
#include <functional>
#include <thread>
#include <vector>

namespace sorvane {

class TaskRuntime {
 public:
  explicit TaskRuntime(unsigned threads = 2);
  ~TaskRuntime();  // stops the pool; running tasks are dropped
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  /// Starts `task` on a worker thread without waiting for it.
  void spawn(std::function<void()> task);
  asio::io_context& context() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace sorvane
