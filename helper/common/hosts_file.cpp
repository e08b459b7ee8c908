#include "hosts_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "files.hpp"
#include "hosts_section.hpp"

namespace sorvane::helper {
namespace {

bool rename_impossible(int error) {
  return error == EBUSY || error == EXDEV || error == EACCES || error == EPERM || error == EROFS;
}

// "cannot <doing> PATH: <why>".
HostsUpdate failed(std::string_view doing, const Failure& failure) {
  return {false, WriteMethod::None, Failure{failure.error, "cannot " + std::string(doing) + " " + failure.text}};
}

int pwrite_all(int fd, std::string_view text) {
  off_t offset = 0;
  while (!text.empty()) {
    const ssize_t n = ::pwrite(fd, text.data(), text.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return 0;
}

}  // namespace

const char* method_name(WriteMethod method) {
  switch (method) {
    case WriteMethod::Rename: return "replaced by rename";
    case WriteMethod::InPlace: return "rewritten in place";
    case WriteMethod::None: break;
  }
  return "unchanged";
}

bool HostsFile::has_section(std::string_view section) const {
  const auto current = read_file(path_);
  if (!current.ok()) return false;
  const std::string text = current.value().value_or("");
  return with_section(text, section) == text;
}

// The file a symbolic link at `path` leads to, so that the link itself is
// never replaced by a regular file; `path` itself otherwise.
static std::string resolved_path(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char* target = ::realpath(path.c_str(), nullptr);
  if (target == nullptr) return path;
  std::string resolved = target;
  std::free(target);
  return resolved;
}

HostsUpdate HostsFile::apply(std::string_view section) const {
  const std::string path = resolved_path(path_);
  const auto current = read_file(path);
  if (!current.ok()) return failed("read", current.failure());
  const bool exists = current.value().has_value();
  const std::string text = current.value().value_or("");
  const std::string next = with_section(text, section);
  if (next == text) return {};

  struct stat info {};
  FileMode mode;
  if (exists && ::stat(path.c_str(), &info) == 0) {
    mode = FileMode{static_cast<mode_t>(info.st_mode & 07777), FileOwner{info.st_uid, info.st_gid}};
  }
  const auto failure = replace_file_atomically(path, next, mode);
  if (!failure) return {true, WriteMethod::Rename, std::nullopt};
  if (!exists || !rename_impossible(failure->error)) return failed("replace", *failure);
  return rewrite_in_place(path, next);
}

// In place there is no atomic replace, so the window is made as small as it
// can be: the whole new text goes in with one pwrite at offset 0 and the file
// is never truncated before it. When the new text is shorter than the file,
// it is padded with newlines to the old length, so right after that write the
// file is whole (new text plus blank lines); the blank tail is then cut off
// with ftruncate, after which the file is whole again. A SIGKILL or a reader
// can therefore only meet a mixed file during that single write() call.
HostsUpdate HostsFile::rewrite_in_place(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return failed("rewrite in place", errno_failure(path, errno));
  struct stat info {};
  int error = ::fstat(fd, &info) == 0 ? 0 : errno;
  const auto old_size = static_cast<std::size_t>(info.st_size);
  std::string padded;
  std::string_view to_write = text;
  if (error == 0 && text.size() < old_size) {
    padded.reserve(old_size);
    padded.append(text).append(old_size - text.size(), '\n');
    to_write = padded;
  }
  if (error == 0) error = pwrite_all(fd, to_write);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (error == 0 && to_write.size() != text.size()) {
    if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0 || ::fsync(fd) != 0) error = errno;
  }
  ::close(fd);
  if (error != 0) return failed("rewrite in place", errno_failure(path, error));
  return {true, WriteMethod::InPlace, std::nullopt};
}

}  // namespace sorvane::helper
