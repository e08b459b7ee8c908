#pragma once
// Writing a whole file so that a crash or a full disk never leaves it half
// written: temp file in the same directory, flush to disk, rename over.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane {

/// Replaces `target` with `contents`. Returns the failure's text, or nothing on success.
std::optional<std::string> write_file_atomically(const std::filesystem::path& target, std::string_view contents);

/// Moves an unreadable `file` out of the way (same directory, name plus
/// ".corrupt-<UTC time>", the form blocker.json uses), so that a later save cannot overwrite it.
/// Returns the new path, or nothing if the move failed.
std::optional<std::filesystem::path> set_aside(const std::filesystem::path& file);

}  // namespace sorvane
