/*
 * Replaces a file by writing a temporary sibling, flushing it and renaming it over the target, so
 * a reader opening the path gets the old or the new contents whole. The flush has to precede the
 * rename, and the directory sync follows it. Any failure up to the rename leaves the target
 * untouched and removes the sibling.
 */
#include "core/host/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace sorvane {
namespace {

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the data, so the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// The rename is only durable once the directory entry itself is on disk.
void sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place by now, so a failed sync is not reported.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string utc_stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%SZ", &parts);
  return text;
}

}  // namespace

std::optional<std::string> write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
  std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
  // For "a/b.json" this gives "a/.b.json.tmp-XXXXXX"; mkstemp overwrites the X's in place, so temp
  // then names the real file.
  std::string temp = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return errno_text("cannot create a temporary file in " + dir.string());
  bool ok = write_all(fd, contents) && ::fsync(fd) == 0;
  std::optional<std::string> failure;
  // Built before close and unlink, which could change errno.
  if (!ok) failure = errno_text("cannot write " + temp);
  if (::close(fd) != 0 && !failure) failure = errno_text("cannot write " + temp);
  if (!failure && ::rename(temp.c_str(), target.c_str()) != 0) failure = errno_text("cannot replace " + target.string());
  if (failure) {
    ::unlink(temp.c_str());
    return failure;
  }
  sync_directory(dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> set_aside(const std::filesystem::path& file) {
  std::string base = file.string() + ".corrupt-" + utc_stamp();
  std::filesystem::path candidate = base;
  // Never replace an earlier set-aside copy from the same second.
  for (int n = 1; std::filesystem::exists(candidate) && n < 1000; ++n) candidate = base + "-" + std::to_string(n);
  std::error_code error;
  std::filesystem::rename(file, candidate, error);
  if (error) return std::nullopt;
  return candidate;
}

}  // namespace sorvane
