#pragma once
// Reading and safely replacing whole files.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace sorvane::helper {

struct ReadResult {
  bool exists = false;
  std::string text;
  int error = 0;  // errno when the file exists but could not be read
};

ReadResult read_file(const std::string& path);

// Writes `text` to a temporary file in the same directory, syncs it and
// renames it over `path`, then syncs the directory. The new file gets `mode`
// and, when `owner` is given, that uid/gid. Returns 0 or an errno value; on
// failure `path` is untouched and the temporary file is gone.
struct FileOwner {
  uid_t uid;
  gid_t gid;
};
int replace_file_atomically(const std::string& path, std::string_view text, mode_t mode,
                            std::optional<FileOwner> owner = std::nullopt);

// Removes the temporary files that replace_file_atomically(path, ...) left
// behind when the process was killed midway; the number removed.
int remove_leftover_temporaries(const std::string& path);

// Sets an unreadable file aside as PATH.unreadable-<seconds> and returns the
// new name (empty when that failed too).
std::string set_aside(const std::string& path);

std::string errno_text(int error);
std::string directory_of(const std::string& path);

}  // namespace sorvane::helper
