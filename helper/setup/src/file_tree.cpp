/*
 * Creates and removes files and directories for the setup program, throwing SetupError with the
 * path when the system refuses. Removing something that is already absent gives false instead of
 * an error, so a removal can be repeated.
 */
#include "file_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sorvane::helper::setup {

void FileDescriptor::close_checked(const fs::path& path) {
  const int fd = fd_;
  // Cleared before the close, so that the destructor does not close the same number again when
  // this throws.
  fd_ = -1;
  if (::close(fd) != 0) throw_errno(path, errno);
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
    // The root is its own parent, so without this the loop would not end.
    if (current == current.root_path()) break;
  }
  std::vector<fs::path> created;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const mode_t this_mode = *it == dir ? mode : 0755;
    if (::mkdir(it->c_str(), this_mode) != 0) {
      // Someone else made it in the meantime: its mode and owner stay, and it is not reported as
      // created.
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
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw_errno(path, errno);
}

bool remove_tree_if_present(const fs::path& path) {
  std::error_code error;
  const auto removed = fs::remove_all(path, error);
  // A missing path is no error to remove_all; it counts 0 removed entries.
  if (error) throw SetupError(path.string() + ": " + error.message());
  return removed > 0;
}

bool remove_directory_if_empty(const fs::path& path) {
  if (::rmdir(path.c_str()) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR || errno == ENOTEMPTY || errno == EEXIST) return false;
  throw_errno(path, errno);
}

}  // namespace sorvane::helper::setup
