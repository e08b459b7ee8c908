/*
 * Turns an AppError into JSON for the page and into a one-line debug text, both built on the
 * kind's name from error_kind_name.
 */
#include "blocker/app_error.hpp"

namespace sorvane {

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::WindowError: return "WindowError";
    case ErrorKind::TrayError: return "TrayError";
    case ErrorKind::InternalError: return "InternalError";
    case ErrorKind::BlockerError: return "BlockerError";
    case ErrorKind::HelperUnreachable: return "HelperUnreachable";
    case ErrorKind::InvalidDomain: return "InvalidDomain";
  }
  // Reached only by a value outside the enumerators.
  return "InternalError";
}

Json AppError::to_json() const {
  Json out = Json::object();
  out["error"] = std::string(error_kind_name(kind));
  if (kind != ErrorKind::HelperUnreachable) out["message"] = message;
  return out;
}

std::string AppError::debug() const {
  std::string out(error_kind_name(kind));
  if (kind == ErrorKind::HelperUnreachable) return out;
  // The message as a quoted, escaped string literal.
  out += '(';
  // dump() adds the quotes and escapes, so a BlockerError with the message a"b reads
  // BlockerError("a\"b"). It throws if the message is not valid UTF-8.
  out += Json(message).dump();
  out += ')';
  return out;
}

}  // namespace sorvane
