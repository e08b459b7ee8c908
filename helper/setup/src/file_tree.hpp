// The setup program's own file operations: creating and removing
// directories and files. Whole files are read and replaced through the shared
// helper library (helper/common/files.hpp); these throw SetupError.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "helper/common/files.hpp"
#include "setup_error.hpp"

namespace sorvane::helper::setup {

namespace fs = std::filesystem;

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

// Creates every missing directory down to `dir`, root-owned, `dir` itself
// with `mode` and those above it 0755; returns those it created, outermost first.
std::vector<fs::path> make_directories(const fs::path& dir, mode_t mode);

// The whole file, or nothing when it does not exist.
inline std::optional<std::string> read_file_if_present(const fs::path& path) { return or_throw(read_file(path)); }

// Removes a file or symlink; false when there was none.
bool remove_file_if_present(const fs::path& path);
// Removes a directory and all it holds; false when there was none.
bool remove_tree_if_present(const fs::path& path);
// Removes a directory only when it is empty; false otherwise.
bool remove_directory_if_empty(const fs::path& path);

}  // namespace sorvane::helper::setup
