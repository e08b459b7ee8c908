/*
 * Writes each event to the log file, if one is open, and to stderr. One mutex guards the
 * descriptor, the path and both writes, so lines from several threads do not mix. Only the file's
 * line carries a timestamp.
 */
#include "log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

namespace sorvane::helper {
namespace {

std::string utc_timestamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  ::gmtime_r(&now.tv_sec, &parts);
  char text[40];
  const std::size_t n = ::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  // With tv_nsec at 7,000,000 this becomes ".007Z"; the padding keeps the width fixed.
  char millis[24];
  ::snprintf(millis, sizeof millis, ".%03ldZ", now.tv_nsec / 1'000'000);
  return std::string(text, n) + millis;
}

void write_fully(int fd, const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Log::~Log() {
  if (fd_ >= 0) ::close(fd_);
}

bool Log::open(const std::string& path) {
  // Opened before the old descriptor is closed, so a failed reopen() goes on logging to the
  // previous file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = path;
  return true;
}

bool Log::reopen() {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    // Copied in its own scope, because open() locks the same non-recursive mutex.
    path = path_;
  }
  return !path.empty() && open(path);
}

void Log::write(std::string_view level, std::string_view message) {
  const std::string line = utc_timestamp() + " " + std::string(level) + ": " + std::string(message) + "\n";
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) write_fully(fd_, line);
  write_fully(STDERR_FILENO, "sorvane-helper " + std::string(level) + ": " + std::string(message) + "\n");
}

}  // namespace sorvane::helper
