/*
 * Logs the first notice per kind and uid and counts the repeats in entries_. warn() closes ended
 * windows before it looks up its key, so a late notice opens a new window. A caller waits until
 * next_summary(), then calls summarize_due() to log the counts and drop ended entries.
 */
#include "repeat_limiter.hpp"

#include "log.hpp"

namespace sorvane::helper {

namespace {
constexpr uid_t kOtherUids = static_cast<uid_t>(-1);
}

RepeatLimiter::RepeatLimiter(Log& log, std::chrono::seconds window, std::size_t max_keys)
    : log_(log), window_(window), max_keys_(max_keys) {}

void RepeatLimiter::warn(const std::string& kind, uid_t uid, const std::string& text) {
  const auto now = Clock::now();
  summarize_due(now);
  Key key{kind, uid};
  // Kinds stay apart even when the map is full: each gets one shared entry, so the map can pass
  // max_keys_ by one per kind.
  if (!entries_.contains(key) && entries_.size() >= max_keys_) key.second = kOtherUids;
  const auto found = entries_.find(key);
  if (found != entries_.end()) {
    ++found->second.repeats;
    return;
  }
  log_.warn(text);
  entries_.emplace(key, Entry{now + window_, text, 0});
}

std::optional<RepeatLimiter::Clock::time_point> RepeatLimiter::next_summary() const {
  std::optional<Clock::time_point> next;
  for (const auto& [key, entry] : entries_) {
    // An entry without repeats has nothing to log and must not wake the caller.
    if (entry.repeats > 0 && (!next || entry.window_end < *next)) next = entry.window_end;
  }
  return next;
}

void RepeatLimiter::summarize_due(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.window_end > now) {
      ++it;
      continue;
    }
    summarize(it->second);
    it = entries_.erase(it);
  }
}

void RepeatLimiter::summarize(const Entry& entry) {
  if (entry.repeats == 0) return;
  log_.warn(entry.first_text + " (and " + std::to_string(entry.repeats) + " more like it in " +
            std::to_string(window_.count()) + " s)");
}

}  // namespace sorvane::helper
