/*
 * Turns a page message into a call, routes it and wraps the answer for the way back. Decoding
 * checks the token before it looks at the command. Routing goes by prefix: store calls are
 * answered at once, others are handed to the dispatcher, which may answer later.
 */
#include "bridge/page_call.hpp"

namespace sorvane {

std::variant<PageCall, std::string> decode_page_message(const Json& message, const std::string& expected_token) {
  if (!message.is_object()) return std::string("refused: not a call");
  auto token = message.find("token");
  if (token == message.end() || !token->is_string() || token->get<std::string>() != expected_token) {
    return std::string("refused: the message does not come from this program's page");
  }
  auto command = message.find("command");
  if (command == message.end() || !command->is_string()) return std::string("refused: a call needs a command name");
  auto args = message.find("args");
  // Missing or null arguments become an empty object; other values pass unchecked.
  Json call_args = (args == message.end() || args->is_null()) ? Json::object() : *args;
  return PageCall{command->get<std::string>(), std::move(call_args)};
}

Json answer_envelope(const Answer& answer) {
  Json envelope = Json::object();
  envelope[answer.ok ? "ok" : "err"] = answer.value;
  return envelope;
}

std::string answer_envelope_text(const Answer& answer) {
  return answer_envelope(answer).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string unknown_command_error(const std::string& command) { return "command " + command + " not found"; }

void route_page_call(const PageCall& call, KeyValueStores& stores, const DispatchFn& dispatch, AnswerFn answer) {
  // A prefixed command never reaches the dispatcher; an unknown store operation falls through to
  // the error at the end.
  if (call.command.starts_with(kStoreCommandPrefix)) {
    auto op = std::string_view(call.command).substr(kStoreCommandPrefix.size());
    if (auto result = stores.run(op, call.args)) return answer(std::move(*result));
  } else if (dispatch(call.command, call.args, answer)) {
    return;
  }
  // Still callable here, because dispatch was given a copy of answer.
  answer({false, Json(unknown_command_error(call.command))});
}

}  // namespace sorvane
