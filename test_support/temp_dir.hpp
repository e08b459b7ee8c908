#pragma once
// A fresh directory under $TMPDIR for one test (or one fuzzing run), removed
// with everything in it when the object goes. Shared by the tests of every
// layer, the fuzz targets and the benchmarks.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::test_support {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "sorvane-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // A test may have taken the owner's rights away to make writes fail.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

  /// Writes `bytes` to `file`, a name in this directory or an absolute path.
  void write(const std::filesystem::path& file, std::string_view bytes) const {
    std::ofstream(path_ / file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  /// The bytes of `file` (empty when it cannot be read).
  std::string read(const std::filesystem::path& file) const {
    std::ifstream in(path_ / file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  /// Names of the entries whose name starts with `prefix`.
  std::vector<std::string> files_starting_with(std::string_view prefix) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(prefix)) names.push_back(std::move(name));
    }
    return names;
  }
  /// Removes everything in the directory.
  void clear() const {
    for (const auto& entry : std::filesystem::directory_iterator(path_)) std::filesystem::remove_all(entry.path());
  }

  // The blocker's state file, which most core tests read and write.
  std::filesystem::path file() const { return path_ / kStateFile; }
  void write(std::string_view text) const { write(kStateFile, text); }
  std::string read() const { return read(kStateFile); }
  /// Names of the entries other than the state file.
  std::vector<std::string> other_files() const {
    std::vector<std::string> names = files_starting_with("");
    std::erase(names, kStateFile);
    return names;
  }

 private:
  static constexpr const char* kStateFile = "blocker.json";
  std::filesystem::path path_;
};

}  // namespace sorvane::test_support
