/*
 * Reads whole files and replaces them through a temporary file in the same directory, reporting
 * errors as Failure values. The text form of replace_file_atomically hands write_all as the filler
 * to the general form, which fills, sets owner and mode, syncs, closes and renames, in that order.
 * temporary_prefix ties that writer to remove_leftover_temporaries, which finds abandoned files by
 * the same name pattern. set_aside moves a file away without reading it.
 */
#include "files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace sorvane::helper {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryMark = ".sorvane-";
constexpr int kMaxSetAsideCopies = 100;

void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // some file systems cannot sync a directory; the rename is done all the same
  ::close(fd);
}

fs::path parent_or_dot(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

std::string temporary_prefix(const fs::path& path) {
  return "." + path.filename().string() + std::string(kTemporaryMark);
}

// Reads until read() returns 0 rather than relying on the size from fstat, so a file whose length
// changes or is reported as 0 is still read to its end. A signal that interrupts a read only
// repeats it.
Result<std::string> read_all(int fd, const fs::path& path) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno_failure(path.string(), errno);
    }
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// The owner is set before the mode because a chown can clear the set-user-ID and set-group-ID
// bits. fchmod is needed as mkostemp creates the file with 0600, and unlike a creation mode it is
// not narrowed by the umask. The sync comes last, so that content is on disk before the caller
// renames the file.
std::optional<Failure> fill_and_sync(int fd, const fs::path& temp, const FileFiller& fill, const FileMode& mode) {
  if (auto failure = fill(fd)) return failure;
  if (mode.owner && ::fchown(fd, mode.owner->uid, mode.owner->gid) != 0) return errno_failure(temp.string(), errno);
  if (::fchmod(fd, mode.mode) != 0) return errno_failure(temp.string(), errno);
  if (::fsync(fd) != 0) return errno_failure(temp.string(), errno);
  return std::nullopt;
}

// "2025-03-03T11-00-00Z": UTC, with '-' for ':' so the name works everywhere.
std::string file_name_time(std::time_t when) {
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%SZ", &utc);
  return text;
}

}  // namespace

Failure errno_failure(std::string_view path, int error) {
  return {error, std::string(path) + ": " + errno_text(error)};
}

std::string errno_text(int error) { return std::strerror(error); }

// "/etc/hosts" gives "/etc", "/hosts" gives "/" and "hosts" gives ".".
std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<std::optional<std::string>> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR means that a parent in the path is not a directory, so the file cannot exist either.
    // An existing empty file differs from both: it yields an empty string, not nullopt.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return errno_failure(path.string(), errno);
  }
  struct stat info {};
  // Every outcome ends up in `text` so that the one close below serves them all.
  Result<std::string> text = ::fstat(fd, &info) != 0  ? errno_failure(path.string(), errno)
                             : !S_ISREG(info.st_mode) ? Failure{EINVAL, path.string() + ": not a regular file"}
                                                      : read_all(fd, path);
  ::close(fd);
  if (!text.ok()) return text.failure();
  return std::optional<std::string>(std::move(text).value());
}

// write() may take only part of the text, so what it took is dropped from the front and the rest
// is tried again.
std::optional<Failure> write_all(int fd, std::string_view text, const fs::path& path) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_failure(path.string(), errno);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

std::optional<Failure> replace_file_atomically(const fs::path& path, std::string_view text, const FileMode& mode) {
  return replace_file_atomically(
      path, [&](int fd) { return write_all(fd, text, path); }, mode);
}

std::optional<Failure> replace_file_atomically(const fs::path& path, const FileFiller& fill, const FileMode& mode) {
  const fs::path dir = parent_or_dot(path);
  // The temporary file shares the target's directory because rename cannot move a file across file
  // systems.
  std::string temp = (dir / temporary_prefix(path)).string() + "XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno_failure(dir.string(), errno);
  std::optional<Failure> failure = fill_and_sync(fd, temp, fill, mode);
  // Some file systems report a write error only at close, so it counts as a failure too, but it
  // does not hide an earlier one.
  if (::close(fd) != 0 && !failure) failure = errno_failure(temp, errno);
  if (!failure && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno_failure(path.string(), errno);
  if (failure) {
    ::unlink(temp.c_str());
    return failure;
  }
  // The rename itself lives in the directory, so it may not survive a crash until the directory is
  // synced.
  sync_directory(dir);
  return std::nullopt;
}

// For "/etc/hosts" the prefix ".hosts.sorvane-" has 15 characters, so only names of 21 match. Call
// it only while no replacement of the same path is running, since that one's temporary file
// matches as well.
int remove_leftover_temporaries(const fs::path& path) {
  const std::string prefix = temporary_prefix(path);
  DIR* listing = ::opendir(parent_or_dot(path).c_str());
  if (listing == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    // mkostemp's six random characters follow the prefix.
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
        ::unlinkat(::dirfd(listing), entry->d_name, 0) == 0) {
      ++removed;
    }
  }
  ::closedir(listing);
  return removed;
}

Result<fs::path> set_aside(const fs::path& path) {
  const std::string stamp = ".corrupt-" + file_name_time(std::time(nullptr));
  // Another copy set aside within the same second gets a number after it.
  for (int copy = 1;; ++copy) {
    fs::path target = path;
    target += copy == 1 ? stamp : stamp + "-" + std::to_string(copy);
    // RENAME_NOREPLACE makes the existence check and the rename one step, so no copy can appear in
    // between and be overwritten. EEXIST moves on to the suffix "-2", then "-3", up to "-100"; any
    // other error ends the search at once.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno != EEXIST || copy == kMaxSetAsideCopies) return errno_failure(path.string(), errno);
  }
}

}  // namespace sorvane::helper
