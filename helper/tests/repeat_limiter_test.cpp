/*
 * Sends bursts of warnings through a RepeatLimiter into a real log file, then reads the file back
 * to check what was written at once and what was held for a summary.
 */
#include "repeat_limiter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "files.hpp"
#include "log.hpp"

namespace sorvane::helper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RepeatLimiterTest, LogsTheFirstNoticeAtOnceAndTheRestAsOneCount) {
  std::string dir = (fs::temp_directory_path() / "sorvane-limiter-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/log";
  Log log;
  ASSERT_TRUE(log.open(path));
  RepeatLimiter limiter(log, 1s);
  for (int i = 0; i < 500; ++i) limiter.warn("refused", 65534, "refused uid 65534");
  // A different uid or a different kind is counted apart, so this line and the next are logged at
  // once despite the burst.
  limiter.warn("refused", 1000, "refused uid 1000");
  limiter.warn("timed_out", 65534, "uid 65534 timed out");
  const auto lines = [&] {
    std::string text = read_file(path).value().value_or("");
    std::vector<std::string> result;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = text.substr(at, end - at);
      result.push_back(line.substr(line.find(": ") + 2));  // without the time and level
    }
    return result;
  };
  EXPECT_EQ(lines(), (std::vector<std::string>{"refused uid 65534", "refused uid 1000", "uid 65534 timed out"}));
  ASSERT_TRUE(limiter.next_summary().has_value());
  // Waits past the 1 s window, so the summary is due: 500 notices less the one already logged
  // leave 499.
  std::this_thread::sleep_for(1100ms);
  limiter.summarize_due(RepeatLimiter::Clock::now());
  EXPECT_EQ(lines().back(), "refused uid 65534 (and 499 more like it in 1 s)");
  EXPECT_EQ(lines().size(), 4u);
  // With the count written, nothing is pending.
  EXPECT_FALSE(limiter.next_summary().has_value());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sorvane::helper
