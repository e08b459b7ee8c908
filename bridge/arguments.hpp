#pragma once
// The one decoder of a page call's JSON arguments, shared by the command table
// and the key-value store. Keys are read in the order the caller asks for them;
// the first one that fails throws an ArgumentError whose text is the whole
// answer: "invalid args `KEY` for command `COMMAND`: REASON".

#include <cstdint>
#include <optional>
#include <string>

#include "blocker/app_error.hpp"
#include "blocker/records.hpp"

namespace sorvane {

/// An argument that could not be decoded; `text` is the page's whole answer.
struct ArgumentError {
  std::string text;
};

class Arguments {
 public:
  Arguments(std::string command, const Json& args) : command_(std::move(command)), args_(args) {}

  // Required: a missing key fails, and so does null. `*_or_null` take a missing
  // key or null as absent.
  std::string text(const char* key) const;
  std::optional<std::string> text_or_null(const char* key) const;
  bool boolean(const char* key) const;
  std::uint32_t minutes(const char* key) const;
  std::optional<std::uint32_t> minutes_or_null(const char* key) const;
  Schedule schedule(const char* key) const;
  std::optional<Schedule> schedule_or_null(const char* key) const;
  /// Any JSON value, null included; only a missing key fails.
  const Json& value(const char* key) const { return required(key); }

  /// Ends decoding at `key` with the caller's own reason.
  [[noreturn]] void fail(const char* key, const std::string& reason) const;

 private:
  /// The value, or nullptr when the key is missing or null.
  const Json* present(const char* key) const;
  const Json& required(const char* key) const;
  std::string text_value(const char* key, const Json& value) const;
  std::uint32_t minutes_value(const char* key, const Json& value) const;
  Schedule schedule_value(const char* key, const Json& value) const;

  std::string command_;
  const Json& args_;
};

}  // namespace sorvane
