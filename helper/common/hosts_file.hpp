#pragma once
// Puts a section into the hosts file on disk, writing only when the file
// would change. The daemon writes its section with it and the setup program
// removes it on uninstall, so both treat the file the same way.

#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"

namespace sorvane::helper {

enum class WriteMethod { None, Rename, InPlace };

struct HostsUpdate {
  bool changed = false;
  WriteMethod method = WriteMethod::None;
  std::optional<Failure> failure;  // what failed, for the log and the answer
};

class HostsFile {
 public:
  explicit HostsFile(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // Makes our section of the file equal to `section` (empty: no section).
  //
  // The file is replaced by rename (temporary file in the same directory,
  // fsync, rename, directory fsync) keeping its owner and mode, so a reader
  // or a crash sees the old file or the new one. Where the file cannot be
  // renamed over (a bind mount gives EBUSY, another file system EXDEV, a
  // directory we may not write EACCES/EPERM/EROFS) it is rewritten in place;
  // see rewrite_in_place for what holds then. A symbolic link is followed:
  // the file it leads to is replaced, not the link.
  HostsUpdate apply(std::string_view section) const;

  // Whether the file already holds exactly this section (and nothing else of
  // ours). False when the file cannot be read.
  bool has_section(std::string_view section) const;

 private:
  static HostsUpdate rewrite_in_place(const std::string& path, std::string_view text);

  std::string path_;
};

const char* method_name(WriteMethod method);

}  // namespace sorvane::helper
