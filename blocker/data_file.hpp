#pragma once
// Reading a JSON data file that the program itself writes (blocker.json, the
// page's settings stores): a file that is there but cannot be used is moved
// aside, never read in part and later overwritten.

#include <filesystem>
#include <optional>
#include <utility>

#include "blocker/app_error.hpp"
#include "blocker/atomic_file.hpp"
#include "blocker/clock.hpp"

namespace sorvane {

enum class FileState { Missing, Read, Unusable };

struct JsonFile {
  FileState state;
  Json json;  // the document when Read
};

/// Reads `path` whole as one JSON document. Unusable when it cannot be opened
/// (other than not being there) or read, is not UTF-8, or does not hold exactly
/// one JSON document.
JsonFile read_json_file(const std::filesystem::path& path);

/// What a data file held, and whether it may be written.
template <typename T>
struct DataFile {
  std::optional<T> content;  // nothing when the file was missing or set aside
  bool writable = true;      // false when an unusable file could not be moved aside
};

/// Reads `path` and decodes it with `decode` (a `std::optional<T>(const Json&)`;
/// nothing means the document does not fit). A file that is there but unusable
/// is set aside as "<name>.corrupt-<UTC time>", the time read from `clock`.
template <typename T, typename Decode>
DataFile<T> read_data_file(const std::filesystem::path& path, const Clock& clock, Decode decode) {
  JsonFile file = read_json_file(path);
  if (file.state == FileState::Missing) return {};
  if (file.state == FileState::Read) {
    if (std::optional<T> content = decode(file.json)) return {std::move(content), true};
  }
  return {std::nullopt, set_aside(path, clock.utc_now()).has_value()};
}

}  // namespace sorvane
