// File operations of the setup program: every change that reaches disk goes
// through a temporary file in the same directory, fsync and rename.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::setup {

namespace fs = std::filesystem;

// A failure with a one-line human text, e.g. "/etc/x: Permission denied".
class SetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void throw_errno(const fs::path& path, int error_number);

// Owns an open file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // Hands the descriptor over to the caller.
  [[nodiscard]] int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now so that a failing close (a full disk on some file systems) is seen.
  void close_checked(const fs::path& path);

 private:
  int fd_;
};

struct Ownership {
  mode_t mode = 0644;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Fills an open file descriptor; throws SetupError on failure.
using ContentWriter = std::function<void(int fd, const fs::path& temp_path)>;

// Writes through "<dir>/.<name>.XXXXXX": fill, chmod, chown, fsync, rename
// over `path`, fsync the directory. The temporary file never outlives a failure.
void replace_file(const fs::path& path, const Ownership& ownership, const ContentWriter& fill);
void replace_file(const fs::path& path, std::string_view content, const Ownership& ownership);

// Like replace_file, but when the file cannot be renamed over (a bind mount
// gives EBUSY) it is rewritten in place.
void replace_file_or_rewrite(const fs::path& path, std::string_view content, const Ownership& ownership);

// The whole file, or nothing when it does not exist.
std::optional<std::string> read_file_if_present(const fs::path& path);

// Creates every missing directory down to `dir`, root-owned, `dir` itself
// with `mode` and those above it 0755; returns those it created, outermost first.
std::vector<fs::path> make_directories(const fs::path& dir, mode_t mode);

// Removes a file or symlink; false when there was none.
bool remove_file_if_present(const fs::path& path);
// Removes a directory and all it holds; false when there was none.
bool remove_tree_if_present(const fs::path& path);
// Removes a directory only when it is empty; false otherwise.
bool remove_directory_if_empty(const fs::path& path);

void write_all(int fd, std::string_view data, const fs::path& path_for_errors);

}  // namespace sorvane::setup
