#pragma once
// Keeps the log readable whatever a peer does: the first notice of a kind
// from one uid is logged at once, the ones that follow within the window are
// only counted and logged as one line when the window ends. The number of
// keys is bounded; past it, notices share one key.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace sorvane::helper {

class Log;

class RepeatLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RepeatLimiter(Log& log, std::chrono::seconds window = std::chrono::seconds(60), std::size_t max_keys = 256);

  void warn(const std::string& kind, uid_t uid, const std::string& text);
  // When a count is due to be logged.
  std::optional<Clock::time_point> next_summary() const;
  void summarize_due(Clock::time_point now);

 private:
  struct Entry {
    Clock::time_point window_end;
    std::string first_text;
    std::size_t repeats = 0;
  };
  using Key = std::pair<std::string, uid_t>;

  void summarize(const Entry& entry);

  Log& log_;
  std::chrono::seconds window_;
  std::size_t max_keys_;
  std::map<Key, Entry> entries_;
};

}  // namespace sorvane::helper
