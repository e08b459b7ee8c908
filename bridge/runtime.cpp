/*
 * Puts tasks on worker threads that share one io_context, and builds repeated rounds and limited
 * retries from timers on that same context. A timer object is kept alive by the handler waiting on
 * it, so a chain ends when its handler returns without arming again. Exceptions are caught around
 * the caller's function, so the timer code after it still runs.
 */
#include "bridge/runtime.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <memory>

namespace sorvane {

namespace {

void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (...) {
    // A failed task ends alone; the pool and the other tasks go on.
  }
}

/// A repeating timer that owns itself through the handler it has pending.
struct Repeater : std::enable_shared_from_this<Repeater> {
  Repeater(asio::io_context& io, TaskRuntime::Duration every, std::function<void()> work)
      : timer(io), interval(every), round(std::move(work)), due(std::chrono::steady_clock::now()) {}

  void arm() {
    timer.expires_at(due);
    timer.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (error) return;
      run_guarded(self->round);
      self->due += self->interval;
      // With a 1 s interval, a round due at 10.0 that ends at 13.5 would be due next at 11.0. That
      // moves up to 13.5, so missed rounds are not made up one by one.
      if (const auto now = std::chrono::steady_clock::now(); self->due < now) self->due = now;
      self->arm();
    });
  }

  asio::steady_timer timer;
  TaskRuntime::Duration interval;
  std::function<void()> round;
  std::chrono::steady_clock::time_point due;
};

struct Attempts : std::enable_shared_from_this<Attempts> {
  Attempts(asio::io_context& io, int count, TaskRuntime::Duration pause, std::function<bool()> work)
      : timer(io), left(count), gap(pause), attempt(std::move(work)) {}

  void arm(TaskRuntime::Duration delay) {
    timer.expires_after(delay);
    timer.async_wait([self = shared_from_this()](const std::error_code& error) {
      // With a count of 3 this sees 3, 2 and 1 and tries; after a third failure the timer is armed
      // once more and the 0 ends the chain.
      if (error || self->left-- <= 0) return;
      bool done = false;
      // An attempt that throws leaves done false and so counts as failed.
      run_guarded([&] { done = self->attempt(); });
      if (!done) self->arm(self->gap);
    });
  }

  asio::steady_timer timer;
  int left;
  TaskRuntime::Duration gap;
  std::function<bool()> attempt;
};

}  // namespace

TaskRuntime::TaskRuntime(unsigned threads) : work_(asio::make_work_guard(io_)) {
  if (threads < 2) threads = 2;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

TaskRuntime::~TaskRuntime() {
  work_.reset();
  io_.stop();
  // The threads are inside io_.run(), so they must end before io_ is destroyed. After stop() this
  // waits only for handlers already running.
  for (auto& thread : threads_) thread.join();
}

void TaskRuntime::spawn(std::function<void()> task) {
  asio::post(io_, [task = std::move(task)] { run_guarded(task); });
}

void TaskRuntime::run_every(Duration interval, std::function<void()> round) {
  std::make_shared<Repeater>(io_, interval, std::move(round))->arm();
}

void TaskRuntime::run_attempts(int count, Duration gap, std::function<bool()> attempt) {
  std::make_shared<Attempts>(io_, count, gap, std::move(attempt))->arm(Duration::zero());
}

}  // namespace sorvane
