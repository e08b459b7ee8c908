#pragma once
// The one failure value of every command, and its JSON form for the page.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sorvane {

using Json = nlohmann::ordered_json;

enum class ErrorKind { WindowError, TrayError, InternalError, BlockerError, HelperUnreachable, InvalidDomain };

std::string_view error_kind_name(ErrorKind kind);

struct AppError {
  ErrorKind kind;
  std::string message;  // unused for HelperUnreachable

  static AppError window(std::string m) { return {ErrorKind::WindowError, std::move(m)}; }
  static AppError tray(std::string m) { return {ErrorKind::TrayError, std::move(m)}; }
  static AppError internal(std::string m) { return {ErrorKind::InternalError, std::move(m)}; }
  static AppError blocker(std::string m) { return {ErrorKind::BlockerError, std::move(m)}; }
  static AppError invalid_domain(std::string m) { return {ErrorKind::InvalidDomain, std::move(m)}; }
  static AppError helper_unreachable() { return {ErrorKind::HelperUnreachable, {}}; }

  /// {"error": KIND, "message": TEXT}; no "message" for HelperUnreachable.
  Json to_json() const;
  /// Debug form: Kind("escaped message"), or Kind alone for HelperUnreachable.
  std::string debug() const;

  bool operator==(const AppError&) const = default;
};

/// A command's outcome: its JSON result or one AppError.
template <typename T>
using Result = std::variant<T, AppError>;

}  // namespace sorvane
