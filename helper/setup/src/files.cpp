/*
 * Replaces, reads and removes files and makes directories, so that a reader of a replaced file
 * sees either the old content or the new. The replace functions all lead to replace_file_impl,
 * which fills a temporary file next to the target, syncs and closes it, renames it over the target
 * and then syncs the directory. Only replace_file_or_rewrite may fall back to writing in place.
 * Failures surface as SetupError, and FileDescriptor closes what is open on the way out.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sorvane::setup {

void throw_errno(const fs::path& path, int error_number) {
  throw SetupError(path.string() + ": " + std::strerror(error_number));
}

void FileDescriptor::close_checked(const fs::path& path) {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw_errno(path, errno);
}

namespace {

// A rename changes the directory, not the file, so it is sure to survive a power cut only once the
// directory itself is synced.
void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw_errno(dir, errno);
  FileDescriptor guard(fd);
  if (::fsync(fd) != 0) throw_errno(dir, errno);
}

// A bare name such as "config" has an empty parent, which open would refuse when the directory is
// synced.
fs::path parent_or_dot(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// Owner first: changing it can clear the setuid and setgid bits, which the chmod then sets again.
void apply_ownership(int fd, const fs::path& path, const Ownership& ownership) {
  if (::fchown(fd, ownership.uid, ownership.gid) != 0) throw_errno(path, errno);
  if (::fchmod(fd, ownership.mode) != 0) throw_errno(path, errno);
}

void replace_file_impl(const fs::path& path, const Ownership& ownership, const ContentWriter& fill,
                       bool rewrite_when_busy, std::string_view content) {
  const fs::path dir = parent_or_dot(path);
  std::string temp_name = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkostemp writes the chosen name over the X's, hence the mutable string, and temp_path is taken
  // only afterwards. The file starts with mode 0600, so others cannot read it before its final
  // mode is set.
  const int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) throw_errno(dir, errno);
  const fs::path temp_path = temp_name;
  FileDescriptor file(fd);
  try {
    fill(fd, temp_path);
    apply_ownership(fd, temp_path, ownership);
    // Synced and closed before the rename, so that a full disk or a failed write shows up while
    // the old file is still in place.
    if (::fsync(fd) != 0) throw_errno(temp_path, errno);
    file.close_checked(temp_path);
    if (::rename(temp_path.c_str(), path.c_str()) != 0) {
      const int error_number = errno;
      if (!rewrite_when_busy || (error_number != EBUSY && error_number != EXDEV)) throw_errno(path, error_number);
      ::unlink(temp_path.c_str());
      // The old content is gone from here on, so this path is not atomic. The file keeps its own
      // owner and mode, as ownership went only to the temporary file. O_NOFOLLOW makes the open
      // fail if the path is a symbolic link.
      const int target = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
      if (target < 0) throw_errno(path, errno);
      FileDescriptor target_file(target);
      write_all(target, content, path);
      if (::fsync(target) != 0) throw_errno(path, errno);
      target_file.close_checked(path);
      return;
    }
  } catch (...) {
    ::unlink(temp_path.c_str());
    throw;
  }
  // An error here still throws, although the new file already stands under its name.
  sync_directory(dir);
}

}  // namespace

// write may take only a part: if it accepts 4 of 10 bytes, the next turn offers the remaining 6.
// Empty data writes nothing.
void write_all(int fd, std::string_view data, const fs::path& path_for_errors) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_errno(path_for_errors, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

void replace_file(const fs::path& path, const Ownership& ownership, const ContentWriter& fill) {
  // The empty content is never used, since it is read only when rewriting is allowed.
  replace_file_impl(path, ownership, fill, false, {});
}

void replace_file(const fs::path& path, std::string_view content, const Ownership& ownership) {
  replace_file_impl(
      path, ownership, [&](int fd, const fs::path& temp) { write_all(fd, content, temp); }, false, content);
}

void replace_file_or_rewrite(const fs::path& path, std::string_view content, const Ownership& ownership) {
  // The content goes in twice: through the writer for the temporary file, and as text for the
  // rewrite in place, which does not call the writer.
  replace_file_impl(
      path, ownership, [&](int fd, const fs::path& temp) { write_all(fd, content, temp); }, true, content);
}

std::optional<std::string> read_file_if_present(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw_errno(path, errno);
  }
  FileDescriptor file(fd);
  struct stat info {};
  // Asks the open descriptor and not the path, so the check is about the very file that is read
  // below. A directory can be opened for reading too, and is refused here.
  if (::fstat(fd, &info) != 0) throw_errno(path, errno);
  if (!S_ISREG(info.st_mode)) throw SetupError(path.string() + ": not a regular file");
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_errno(path, errno);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

std::vector<fs::path> make_directories(const fs::path& dir, mode_t mode) {
  std::vector<fs::path> missing;
  for (fs::path current = dir; !current.empty(); current = current.parent_path()) {
    struct stat info {};
    if (::stat(current.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) throw SetupError(current.string() + ": not a directory");
      break;
    }
    // ENOTDIR: something above is not a directory; going up names it.
    if (errno != ENOENT && errno != ENOTDIR) throw_errno(current, errno);
    missing.push_back(current);
    if (current == current.root_path()) break;
  }
  std::vector<fs::path> created;
  // The list runs from the deepest up, so it is walked backwards: if only /a exists, /a/b/c gives
  // c, b, and b is made first.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const mode_t this_mode = *it == dir ? mode : 0755;
    if (::mkdir(it->c_str(), this_mode) != 0) {
      if (errno == EEXIST) continue;
      throw_errno(*it, errno);
    }
    // mkdir's mode passes through the umask; set it exactly.
    if (::chmod(it->c_str(), this_mode) != 0 || ::chown(it->c_str(), 0, 0) != 0) throw_errno(*it, errno);
    created.push_back(*it);
  }
  return created;
}

bool remove_file_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  // ENOTDIR means that something above is not a directory, so the file cannot exist either.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw_errno(path, errno);
}

bool remove_tree_if_present(const fs::path& path) {
  std::error_code error;
  const auto removed = fs::remove_all(path, error);
  if (error) throw SetupError(path.string() + ": " + error.message());
  return removed > 0;
}

bool remove_directory_if_empty(const fs::path& path) {
  if (::rmdir(path.c_str()) == 0) return true;
  // POSIX lets rmdir report a directory that is not empty by either ENOTEMPTY or EEXIST.
  if (errno == ENOENT || errno == ENOTDIR || errno == ENOTEMPTY || errno == EEXIST) return false;
  throw_errno(path, errno);
}

}  // namespace sorvane::setup
