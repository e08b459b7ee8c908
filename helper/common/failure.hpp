#pragma once
// How the helper side reports failure. helper/common is the library that both
// helper programs share (the daemon sorvane-helper in helper/src and the
// installer sorvane-helper-setup in helper/setup): the allowed-users file,
// the hosts section and the hosts file, whole-file reads and atomic writes,
// setting an unreadable file aside, and the domain-name rules.
//
// The error convention of the helper side:
// - A function that can fail returns what went wrong instead of throwing:
//   `std::optional<Failure>` when it yields nothing (empty: done), or
//   `Result<T>` when it yields a value. Neither may be ignored ([[nodiscard]]).
// - A Failure holds the errno value (0 when none applies) and one line of
//   text that names the file, e.g. "/etc/hosts: Read-only file system", ready
//   for a log line or an answer; a caller adds what it was doing in front.
// - The daemon never throws across a request: it logs the text and answers
//   with it.
// - The setup program is the one exception: each of its install and
//   uninstall steps throws SetupError (helper/setup/src/setup_error.hpp), and
//   its main() prints the one line and exits 1. Its calls into this library
//   turn a Failure into SetupError with or_throw().

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace sorvane::helper {

struct Failure {
  int error = 0;     // errno value, 0 when none applies
  std::string text;  // one line, naming the file
};

// "PATH: <strerror(error)>".
Failure errno_failure(std::string_view path, int error);

// A value of type T, or the Failure that prevented it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const Failure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

}  // namespace sorvane::helper
