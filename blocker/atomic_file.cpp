/*
 * Replaces files through GLib's temporary-file-and-rename, moves unreadable ones aside, and clears
 * temporary files left by interrupted writes. The clean-up recognises its files by name alone, so
 * the two name tests must stay in step with how the temporary files are named. Failures come back
 * as values: a text from the write, an empty optional from the move, while the clean-up ignores
 * them.
 */
#include "blocker/atomic_file.hpp"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "blocker/timestamps.hpp"

namespace sorvane {
namespace {

// GLib flushes the file before the rename; the rename is only durable once
// the directory entry itself is on disk.
void sync_directory(const std::filesystem::path& dir) {
  // Best effort: by now the new contents are already in place under the target's name, so a
  // failure here is not reported as a failed write.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool is_temp_suffix(std::string_view suffix) {
  return suffix.size() == 6 &&
         std::all_of(suffix.begin(), suffix.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// "<name>.json.XXXXXX", as g_file_set_contents_full names its temporary file.
bool is_glib_temp_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || !is_temp_suffix(name.substr(dot + 1))) return false;
  const std::string_view base = name.substr(0, dot);
  // More than five characters means that a bare ".json" with a suffix does not count.
  return base.size() > 5 && base.ends_with(".json");
}

// ".<name>.tmp-XXXXXX", as earlier versions named theirs.
bool is_earlier_temp_name(std::string_view name) {
  // ".tmp-" and six characters make 11: in ".blocker.json.tmp-Ab12Cd" the mark is at 13 and the
  // size is 24. A mark above 1 requires a name after the leading dot.
  const auto mark = name.rfind(".tmp-");
  return name.starts_with(".") && mark != std::string_view::npos && mark > 1 && name.size() == mark + 11;
}

}  // namespace

std::optional<std::string> write_file_atomically(const std::filesystem::path& target, std::string_view contents,
                                                 mode_t mode) {
  GError* error = nullptr;
  const auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE);
  if (!g_file_set_contents_full(target.c_str(), contents.data(), static_cast<gssize>(contents.size()), flags,
                                static_cast<int>(mode), &error)) {
    std::string failure = "cannot write " + target.string() + ": " + error->message;
    g_error_free(error);
    return failure;
  }
  // A bare file name has an empty parent path, which open() would refuse; the file then lies in
  // the current directory.
  sync_directory(target.parent_path().empty() ? "." : target.parent_path());
  return std::nullopt;
}

void remove_stale_temp_files(const std::filesystem::path& directory) {
  std::error_code error;
  // If the directory cannot be opened, the error code form yields an end iterator and the loop
  // does nothing.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if ((is_glib_temp_name(name) || is_earlier_temp_name(name)) && entry.is_regular_file(error))
      std::filesystem::remove(entry.path(), error);
  }
}

std::optional<std::filesystem::path> set_aside(const std::filesystem::path& file, Instant when) {
  std::string stamp = format_instant(when, UtcSuffix::Z);
  std::replace(stamp.begin(), stamp.end(), ':', '-');  // a file name that works everywhere
  std::filesystem::path target = file;
  // += extends the file name itself; /= would add a path component below it.
  target += ".corrupt-" + stamp;
  // An earlier set-aside copy is never replaced: the move fails instead.
  if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) return std::nullopt;
  return target;
}

}  // namespace sorvane
