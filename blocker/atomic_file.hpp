#pragma once
// Writing a whole file so that a crash or a full disk never leaves it half
// written, and moving an unreadable file out of the way so nothing overwrites it.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "blocker/clock.hpp"

namespace sorvane {

/// Replaces `target` with `contents`: a temporary file in the same directory
/// (GLib's "<name>.XXXXXX"), flushed to disk, renamed over, and the directory
/// flushed too. A new file gets `mode` less the process's umask. Returns the
/// failure's text, or nothing on success.
std::optional<std::string> write_file_atomically(const std::filesystem::path& target, std::string_view contents,
                                                 mode_t mode = 0600);

/// Moves an unreadable `file` aside in its directory, as "<name>.corrupt-<UTC time>"
/// (colons written as "-"), never replacing an existing file. Returns the new
/// path, or nothing if the move failed; the caller must then not write `file`.
std::optional<std::filesystem::path> set_aside(const std::filesystem::path& file, Instant when);

/// Removes the temporary files that a write of a ".json" file cut short (the
/// process killed mid-save) left in `directory`: GLib's "<name>.json.XXXXXX",
/// and ".<name>.tmp-XXXXXX" from earlier versions. Only for the one process
/// that writes there.
void remove_stale_temp_files(const std::filesystem::path& directory);

}  // namespace sorvane
