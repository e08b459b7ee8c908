/*
 * Reads a regular file whole and accepts it only as valid UTF-8 holding one JSON document. The
 * state tells the caller how to go on: Missing allows a fresh start, whereas Unusable makes
 * read_data_file set the file aside.
 */
#include "blocker/data_file.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "blocker/json_text.hpp"

namespace sorvane {

namespace {

struct FileText {
  FileState state;
  std::string text;
};

FileText read_whole_file(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO or a device in the file's place cannot hang
  // the open; anything but a regular file is unusable and gets set aside.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // Only ENOENT counts as missing. A file that exists but may not be opened is Unusable, so it is
  // not mistaken for a first start.
  if (fd < 0) return {errno == ENOENT ? FileState::Missing : FileState::Unusable, {}};
  struct stat info {};
  // Checks the open descriptor and not the path, so the file tested is the one read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {FileState::Unusable, {}};
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return {FileState::Unusable, {}};
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {FileState::Read, std::move(content)};
}

}  // namespace

JsonFile read_json_file(const std::filesystem::path& path) {
  FileText file = read_whole_file(path);
  if (file.state != FileState::Read) return {file.state, nullptr};
  const std::string& text = file.text;
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return {FileState::Unusable, nullptr};
  std::optional<Json> json = parse_json_document(text);
  if (!json) return {FileState::Unusable, nullptr};
  return {FileState::Read, std::move(*json)};
}

}  // namespace sorvane
