#pragma once
// Native messaging framing: each message is a 32-bit length in the machine's
// byte order followed by that many bytes of UTF-8 JSON.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::browser {

class FrameReader {
 public:
  explicit FrameReader(std::size_t max_frame) : max_frame_(max_frame) {}

  // Appends bytes and moves every complete frame's body to `frames`. Gives a
  // failure text when a frame announces more than the bound.
  std::optional<std::string> feed(std::string_view bytes, std::vector<std::string>& frames) {
    pending_.append(bytes);
    std::size_t start = 0;
    while (pending_.size() - start >= sizeof(std::uint32_t)) {
      std::uint32_t length = 0;
      std::memcpy(&length, pending_.data() + start, sizeof length);
      if (length > max_frame_) {
        return "a message of " + std::to_string(length) + " bytes is over the limit of " + std::to_string(max_frame_);
      }
      if (pending_.size() - start - sizeof length < length) break;
      frames.emplace_back(pending_, start + sizeof length, length);
      start += sizeof length + length;
    }
    pending_.erase(0, start);
    return std::nullopt;
  }

  // True when bytes of an unfinished frame are waiting.
  bool mid_frame() const { return !pending_.empty(); }

 private:
  std::size_t max_frame_;
  std::string pending_;
};

inline std::string encode_frame(std::string_view body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string frame(sizeof length, '\0');
  std::memcpy(frame.data(), &length, sizeof length);
  frame.append(body);
  return frame;
}

}  // namespace sorvane::browser
