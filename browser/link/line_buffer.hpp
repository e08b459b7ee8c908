#pragma once
// Splits a byte stream into newline-terminated lines, with a bound on the
// length of a line so a peer cannot make us hold unbounded memory.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::browser {

class LineBuffer {
 public:
  explicit LineBuffer(std::size_t max_line) : max_line_(max_line) {}

  // Appends bytes and moves every complete line (without its newline) to
  // `lines`. Gives false when a line is longer than the bound; the stream is
  // then unusable.
  bool feed(std::string_view bytes, std::vector<std::string>& lines) {
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
      if (end - start > max_line_) return false;
      lines.emplace_back(pending_, start, end - start);
      start = end + 1;
    }
    pending_.erase(0, start);
    return pending_.size() <= max_line_;
  }

 private:
  std::size_t max_line_;
  std::string pending_;
};

}  // namespace sorvane::browser
