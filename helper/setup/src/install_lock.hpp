// Installs and uninstalls take turns: each reads the allowed users and its
// record and writes them back, so two at once (two users installing at the
// same moment) would lose one's changes.
#pragma once

#include <filesystem>

#include "file_tree.hpp"

namespace sorvane::helper::setup {

// An exclusive flock on /run/sorvane-helper-setup/lock (below `root`), held
// until destroyed. The folder (0700) and the file (0600) are root's alone, so
// no other user can hold the lock and keep installs waiting; a folder or file
// that is not is refused, never used. Gives up after five minutes of waiting
// for another install.
class InstallLock {
 public:
  explicit InstallLock(const std::filesystem::path& root);

 private:
  FileDescriptor file_;
};

}  // namespace sorvane::helper::setup
