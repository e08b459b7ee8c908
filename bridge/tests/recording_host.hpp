/*
 * Stands in for the desktop side of the program and keeps what it was asked to do. Titles, focus
 * calls and notifications sit in plain fields without a lock, while events are guarded by a mutex,
 * so a test can wait for them while another thread sends them.
 */
#pragma once
// A HostServices for tests: records tray titles, window requests and events.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/host_services.hpp"

namespace sorvane::testing {

class RecordingHost final : public HostServices {
 public:
  std::vector<std::string> titles;
  int focus_calls = 0;
  std::vector<std::string> notifications;  // "title | body"
  // A test sets this to make set_tray_title report an error; the title is recorded all the same.
  std::optional<AppError> tray_error;

  std::optional<AppError> set_tray_title(const std::string& title) override {
    titles.push_back(title);
    return tray_error;
  }
  std::optional<AppError> focus_and_maximize_window() override {
    ++focus_calls;
    return std::nullopt;
  }
  std::optional<AppError> notify_phase_end(const std::string& title, const std::string& body) override {
    notifications.push_back(title + " | " + body);
    return std::nullopt;
  }
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event + " " + payload.dump());
    changed_.notify_all();
  }

  /// Waits until `count` events have been sent; false after `timeout`.
  bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The count covers events since construction, so this returns at once if enough have already
    // come.
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }
  std::vector<std::string> events() {
    // Returns a copy made under the lock, which later events don't change.
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

}  // namespace sorvane::testing
