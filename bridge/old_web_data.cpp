/*
 * Moves the web view's data and cache folders to their new places and restricts the new folders to
 * their owner. Each is renamed if possible, else copied and the original removed. Filesystem
 * errors are not reported to the caller.
 */
#include "bridge/old_web_data.hpp"

#include <sys/stat.h>

#include <system_error>

namespace sorvane {

namespace {

namespace fs = std::filesystem;

void make_owner_only(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  ::chmod(dir.c_str(), 0700);
}

/// A copy of everything in `from`, files owner-only; a symbolic link is copied as a link.
bool copy_owner_only(const fs::path& from, const fs::path& to) {
  std::error_code error;
  // Built beside the target, so the closing rename stays on one file system and the target appears
  // only when complete.
  const fs::path partial = fs::path(to) += ".partial";
  fs::remove_all(partial, error);
  fs::create_directory(partial, error);
  if (error) return false;
  ::chmod(partial.c_str(), 0700);
  fs::copy(from, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) {
    fs::remove_all(partial, error);
    return false;
  }
  for (auto it = fs::recursive_directory_iterator(partial, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // chmod follows links, so a link is skipped to leave its target's mode alone.
    if (!it->is_symlink()) ::chmod(it->path().c_str(), it->is_directory() ? 0700 : 0600);
  }
  fs::rename(partial, to, error);
  return !error;
}

void adopt(const fs::path& old_dir, const fs::path& new_dir) {
  std::error_code error;
  if (old_dir.empty() || fs::exists(fs::symlink_status(new_dir, error))) return;
  // For old /a/web, new /a/web/x gives "x" and is refused, while /a/b gives "../b" and goes on.
  const fs::path inside = new_dir.lexically_relative(old_dir);
  if (!inside.empty() && *inside.begin() != "..") return;  // never move a folder into itself
  if (!fs::is_directory(fs::symlink_status(old_dir, error))) return;
  fs::create_directories(new_dir.parent_path(), error);
  fs::rename(old_dir, new_dir, error);
  if (error) {  // another file system: copy, then drop the world-readable original
    if (!copy_owner_only(old_dir, new_dir)) return;
    fs::remove_all(old_dir, error);
  }
}

}  // namespace

void adopt_old_web_data(const WebDataDirs& old_dirs, const WebDataDirs& new_dirs) {
  // Adoption comes first: make_owner_only creates the new folders, and adopt skips a target that
  // exists.
  adopt(old_dirs.data, new_dirs.data);
  adopt(old_dirs.cache, new_dirs.cache);
  make_owner_only(new_dirs.data);
  make_owner_only(new_dirs.cache);
}

}  // namespace sorvane
