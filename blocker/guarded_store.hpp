#pragma once
// The one BlockerStore behind its one lock. A failure (exception) that escapes
// a locked section breaks the lock for the rest of the process: the state may
// be half changed, so commands refuse to touch it from then on.

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "blocker/store.hpp"

namespace sorvane {

class GuardedStore {
 public:
  explicit GuardedStore(BlockerStore store) : store_(std::move(store)) {}
  /// The last chance for a save that failed earlier (full or read-only disk).
  ~GuardedStore() {
    std::lock_guard lock(mutex_);
    retry_pending_save(store_);
  }
  GuardedStore(const GuardedStore&) = delete;
  GuardedStore& operator=(const GuardedStore&) = delete;

  /// Runs `work` on the store under the lock and gives its result, or nothing
  /// when the lock is broken (then `work` does not run). For a `work` without a
  /// result, gives whether it ran.
  template <typename Work>
  auto with_lock(Work&& work) {
    std::lock_guard lock(mutex_);
    using R = std::invoke_result_t<Work&, BlockerStore&>;
    if constexpr (std::is_void_v<R>) {
      if (broken_) return false;
      run(work);
      return true;
    } else {
      if (broken_) return std::optional<R>{};
      return std::optional<R>{run(work)};
    }
  }

  /// Runs `work` under the lock even when it is broken, on the state as it is.
  /// For the tracking tick, which keeps working whatever happened.
  template <typename Work>
  auto with_lock_even_if_broken(Work&& work) {
    std::lock_guard lock(mutex_);
    return run(work);
  }

  bool broken() const {
    std::lock_guard lock(mutex_);
    return broken_;
  }

 private:
  template <typename Work>
  auto run(Work& work) {
    try {
      return work(store_);
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  mutable std::mutex mutex_;
  bool broken_ = false;
  BlockerStore store_;
};

}  // namespace sorvane
