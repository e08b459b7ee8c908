#pragma once
// One running copy of the program per data directory. A lock file in the
// data directory, held for the life of the process, guards blocker.json
// whatever the desktop offers: two copies writing it would lose each other's
// changes. A later start that finds the lock held asks the running copy to
// bring its window forward over the session bus, when there is one, and ends
// without touching the data directory's files. The running copy's side of
// that request is DesktopApplication (desktop_application.hpp).

#include <filesystem>

namespace sorvane {

inline constexpr const char* kInstanceLockFile = ".instance.lock";

class InstanceLock {
 public:
  enum class Outcome {
    held,            // this process is the one running copy
    held_elsewhere,  // another process holds the lock
    unavailable,     // no lock file could be opened or locked (e.g. no data directory)
  };

  /// Takes the lock in `data_dir` without waiting. The lock file is never
  /// inherited by child processes, so it is released when this process ends.
  static InstanceLock take(const std::filesystem::path& data_dir);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  Outcome outcome() const { return outcome_; }

 private:
  InstanceLock(int fd, Outcome outcome) : fd_(fd), outcome_(outcome) {}
  void release();

  int fd_ = -1;
  Outcome outcome_ = Outcome::unavailable;
};

/// A later start's side: asks the copy that owns kApplicationId to bring its
/// window forward and returns once the request has been sent. Needs no
/// display; without a session bus, or with nobody on it, nothing happens.
void ask_running_copy_forward();

}  // namespace sorvane
