#pragma once
// The channel's plain part: what one page message holds, how a call is
// routed (key-value store or dispatcher), and the envelope that carries the
// answer back so that the page script resolves or rejects with the exact value.
// GTK-free.

#include <functional>
#include <string>
#include <variant>

#include "bridge/answer.hpp"
#include "bridge/kv_store.hpp"

namespace sorvane {

struct PageCall {
  std::string command;
  Json args;
};

/// Decodes one message from the page script: {"token", "command", "args"}.
/// Messages without our page script's token are refused (they do not come
/// from the script we installed in our own page's main frame). Returns the
/// call, or the reason for refusing it.
std::variant<PageCall, std::string> decode_page_message(const Json& message, const std::string& expected_token);

/// {"ok": value} for a result, {"err": value} for an error value.
Json answer_envelope(const Answer& answer);

/// The envelope as JSON text. Text that is not valid UTF-8 is replaced
/// (U+FFFD) rather than thrown on, since this runs on whatever thread answers.
std::string answer_envelope_text(const Answer& answer);

/// The shell's own error for a command that nobody handles.
std::string unknown_command_error(const std::string& command);

/// Function form of Dispatcher::dispatch, so the router can be built around
/// the real dispatcher or any other table.
using DispatchFn = std::function<bool(const std::string& name, const Json& args, AnswerFn answer)>;

/// Sends one call to the key-value store ("plugin:store|OP") or the
/// dispatcher, and answers the shell's own error when neither handles it.
/// `answer` is called exactly once, possibly later and on another thread.
void route_page_call(const PageCall& call, KeyValueStores& stores, const DispatchFn& dispatch, AnswerFn answer);

}  // namespace sorvane
