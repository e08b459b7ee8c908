#pragma once
// What every page call gets back, whoever handles it: the command table or
// the key-value store.

#include <functional>

#include "blocker/app_error.hpp"

namespace sorvane {

/// One answer to one page call: `ok` with the result, or not `ok` with the error
/// value (an AppError object, or a plain string from the bridge itself).
struct Answer {
  bool ok;
  Json value;
};

/// Called exactly once per handled call, on any thread.
using AnswerFn = std::function<void(Answer)>;

}  // namespace sorvane
