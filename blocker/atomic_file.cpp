#include "blocker/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "blocker/timestamps.hpp"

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
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// The rename is only durable once the directory entry itself is on disk.
void sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<std::string> write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
  std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
  std::string temp = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return errno_text("cannot create a temporary file in " + dir.string());
  bool ok = write_all(fd, contents) && ::fsync(fd) == 0;
  std::optional<std::string> failure;
  if (!ok) failure = errno_text("cannot write " + temp);
  if (::close(fd) != 0 && !failure) failure = errno_text("cannot write " + temp);
  if (!failure && ::rename(temp.c_str(), target.c_str()) != 0)
    failure = errno_text("cannot replace " + target.string());
  if (failure) {
    ::unlink(temp.c_str());
    return failure;
  }
  sync_directory(dir);
  return std::nullopt;
}

void remove_stale_temp_files(const std::filesystem::path& directory) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    // Our temporary names: "." + file name + ".tmp-" + six characters from mkstemp.
    const auto mark = name.rfind(".tmp-");
    if (name.starts_with(".") && mark != std::string::npos && mark > 1 && name.size() == mark + 11 &&
        entry.is_regular_file(error)) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

std::optional<std::filesystem::path> set_aside(const std::filesystem::path& file, Instant when) {
  std::string stamp = format_instant(when, UtcSuffix::Z);
  std::replace(stamp.begin(), stamp.end(), ':', '-');  // a file name that works everywhere
  std::filesystem::path target = file;
  target += ".corrupt-" + stamp;
  // An earlier set-aside copy is never replaced: the move fails instead.
  if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) return std::nullopt;
  return target;
}

}  // namespace sorvane
