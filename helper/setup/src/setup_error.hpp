// The setup program's error convention: each install and uninstall step
// throws SetupError with one line of text, and main() prints it and exits 1.
// The shared helper library (helper/common/failure.hpp) throws nothing; its
// results become SetupError through or_throw().
#pragma once

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "helper/common/failure.hpp"

namespace sorvane::helper::setup {

// A failure with a one-line human text, e.g. "/etc/x: Permission denied".
class SetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void throw_errno(const std::filesystem::path& path, int error_number) {
  throw SetupError(errno_failure(path.string(), error_number).text);
}

inline void or_throw(const std::optional<Failure>& failure) {
  if (failure) throw SetupError(failure->text);
}

template <typename T>
T or_throw(Result<T> result) {
  if (!result.ok()) throw SetupError(result.failure().text);
  return std::move(result).value();
}

}  // namespace sorvane::helper::setup
