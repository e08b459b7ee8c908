/*
 * Reads whole files and replaces them so that a reader sees either the old content or the new, not
 * a half-written mix. A replacement is prepared in a temporary file beside the target and renamed
 * over it as the last step that can fail. The cleanup function relies on the same name pattern, so
 * the two must change together. Errors travel as errno values, with 0 for success.
 */
#include "files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace sorvane::helper {
namespace {

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write() may take only part of the text; the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Makes a rename in the directory durable. It is best effort, since by then the new file is
// already in place.
void sync_directory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string errno_text(int error) { return std::strerror(error); }

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

ReadResult read_file(const std::string& path) {
  ReadResult result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is no error: exists is false and error 0. With EACCES, exists is true and
    // error is set, so callers can tell the two apart.
    result.exists = errno != ENOENT;
    result.error = errno == ENOENT ? 0 : errno;
    return result;
  }
  result.exists = true;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Text read before the error stays in the result, so check error before using it.
      result.error = errno;
      break;
    }
    if (n == 0) break;
    result.text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return result;
}

int replace_file_atomically(const std::string& path, std::string_view text, mode_t mode,
                            std::optional<FileOwner> owner) {
  const std::string dir = directory_of(path);
  // It must be in the target's directory, because rename() cannot cross file systems.
  std::string temp = dir + "/." + base_name(path) + ".sorvane-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = write_all(fd, text);
  // Ownership comes before the mode, since changing the owner can clear set-id bits. Each step
  // runs only while error is 0, so the first failure is the one returned.
  if (error == 0 && owner && ::fchown(fd, owner->uid, owner->gid) != 0) error = errno;
  if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
  // Synced before the rename, or a crash could leave the new name on incomplete data.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return error;
  }
  sync_directory(dir);
  return 0;
}

int remove_leftover_temporaries(const std::string& path) {
  const std::string dir = directory_of(path);
  // For "/etc/hosts" the prefix is ".hosts.sorvane-", which matches a name like
  // ".hosts.sorvane-a1B2c3".
  const std::string prefix = "." + base_name(path) + ".sorvane-";
  DIR* listing = ::opendir(dir.c_str());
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

std::string set_aside(const std::string& path) {
  const std::string target = path + ".unreadable-" + std::to_string(::time(nullptr));
  return ::rename(path.c_str(), target.c_str()) == 0 ? target : std::string();
}

}  // namespace sorvane::helper
