#pragma once
// The helper's log: one line per event, to its log file and to stderr (the
// journal under systemd).

#include <mutex>
#include <string>
#include <string_view>

namespace sorvane::helper {

class Log {
 public:
  Log() = default;
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Opens (creating, 0640) the file to append to; false when it cannot be.
  bool open(const std::string& path);
  // Opens the same path again (after the file was rotated away).
  bool reopen();
  void info(std::string_view message) { write("info", message); }
  void warn(std::string_view message) { write("warn", message); }
  void error(std::string_view message) { write("error", message); }

 private:
  void write(std::string_view level, std::string_view message);

  std::mutex mutex_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace sorvane::helper
