#pragma once
// Reading whole files and replacing them safely, for both helper programs.
// Failures follow failure.hpp: nothing here throws.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"

namespace sorvane::helper {

// The whole file; nothing when it does not exist. A file that cannot be read,
// or is not a regular file, is a Failure.
Result<std::optional<std::string>> read_file(const std::filesystem::path& path);

struct FileOwner {
  uid_t uid;
  gid_t gid;
};

// What a replaced file gets: its permission bits and, when given, its owner
// (otherwise the writer's own).
struct FileMode {
  mode_t mode = 0644;
  std::optional<FileOwner> owner;
};

// Root's file, readable by all; root's alone.
inline const FileMode kRootFile{0644, FileOwner{0, 0}};
inline const FileMode kRootsAlone{0600, FileOwner{0, 0}};

// Fills the open temporary file.
using FileFiller = std::function<std::optional<Failure>(int fd)>;

// Writes a temporary file ".NAME.sorvane-XXXXXX" in the same directory, gives
// it `mode`, syncs it and renames it over `path`, then syncs the directory (as
// far as the file system allows), so a reader or a crash sees the old file or
// the new one. On failure `path` is untouched and the temporary file is gone.
[[nodiscard]] std::optional<Failure> replace_file_atomically(const std::filesystem::path& path, std::string_view text,
                                                             const FileMode& mode);
[[nodiscard]] std::optional<Failure> replace_file_atomically(const std::filesystem::path& path, const FileFiller& fill,
                                                             const FileMode& mode);

// Writes all of `text` to `fd`; a failure names `path`.
[[nodiscard]] std::optional<Failure> write_all(int fd, std::string_view text, const std::filesystem::path& path);

// Removes the temporary files that replace_file_atomically(path, ...) left
// behind when the process was killed midway; the number removed.
int remove_leftover_temporaries(const std::filesystem::path& path);

// Sets an unreadable file aside in its directory as
// "NAME.corrupt-<UTC time>" (the program's own files use the same form) and
// returns the new name. An earlier set-aside copy is never replaced.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path);

std::string errno_text(int error);
std::string directory_of(const std::string& path);

}  // namespace sorvane::helper
