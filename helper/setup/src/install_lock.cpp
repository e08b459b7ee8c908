#include "install_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "paths.hpp"

namespace sorvane::helper::setup {

namespace {

using namespace std::chrono_literals;

constexpr auto kWaitLimit = 300s;  // another install may itself wait for systemd's time-outs

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// A lock that someone else may create, replace or open would let them hold it.
void require_roots_alone(int fd, const std::filesystem::path& path, mode_t kind, mode_t mode) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw_errno(path, errno);
  if ((info.st_mode & S_IFMT) != kind) {
    throw SetupError(path.string() + (kind == S_IFDIR ? ": not a directory" : ": not a regular file"));
  }
  const mode_t actual = info.st_mode & 07777;
  if (info.st_uid != 0 || actual != mode) {
    throw SetupError(path.string() + " is not root's alone (owner uid " + std::to_string(info.st_uid) + ", mode " +
                     octal(actual) + "; it must be root's with mode " + octal(mode) + ")");
  }
}

// The umask may have taken bits away from what was created; ours must be exact.
void own_exactly(int fd, const std::filesystem::path& path, mode_t mode) {
  if (::fchown(fd, 0, 0) != 0 || ::fchmod(fd, mode) != 0) throw_errno(path, errno);
}

FileDescriptor open_folder(const std::filesystem::path& dir) {
  const bool created = ::mkdir(dir.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) throw_errno(dir, errno);
  FileDescriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) throw_errno(dir, errno);
  if (created) own_exactly(folder.get(), dir, 0700);
  require_roots_alone(folder.get(), dir, S_IFDIR, 0700);
  return folder;
}

int open_lock_file(const std::filesystem::path& root) {
  const auto dir = under_root(root, kInstallLockDir);
  // /run is there on a running system; a test root may lack it.
  make_directories(dir.parent_path(), 0755);
  const FileDescriptor folder = open_folder(dir);
  const auto path = dir / "lock";
  // Read-only is enough for flock, and works on a read-only root too.
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
  FileDescriptor file(::openat(folder.get(), "lock", kFlags | O_CREAT | O_EXCL, 0600));
  const bool created = file.get() >= 0;
  if (!created) {
    if (errno != EEXIST) throw_errno(path, errno);
    file = FileDescriptor(::openat(folder.get(), "lock", kFlags));
    if (file.get() < 0) throw_errno(path, errno);
  }
  if (created) own_exactly(file.get(), path, 0600);
  require_roots_alone(file.get(), path, S_IFREG, 0600);
  return file.release();
}

}  // namespace

InstallLock::InstallLock(const std::filesystem::path& root) : file_(open_lock_file(root)) {
  const auto give_up = std::chrono::steady_clock::now() + kWaitLimit;
  while (::flock(file_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) throw_errno(under_root(root, kInstallLockFile), errno);
    if (std::chrono::steady_clock::now() >= give_up) {
      throw SetupError("another install or uninstall is still running after five minutes");
    }
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace sorvane::helper::setup
