/*
 * Finds the handler for a page call by name, decodes the arguments it declares, runs it and passes
 * the outcome to the answer callback. A table entry joins a list of keys with a lambda; the kinds
 * of the keys settle at compile time how each is read and which types the lambda receives.
 * `dispatch` runs an entry on the calling thread or hands it to the runtime, and both ways go
 * through run_command. The table is built once and not changed afterwards, so running tasks may
 * refer to its entries.
 */
#include "bridge/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "blocker/commands.hpp"
#include "bridge/arguments.hpp"
#include "bridge/login_start.hpp"
#include "bridge/runtime.hpp"

namespace sorvane {

namespace {

// ---- Arguments: each key with its kind; a handler gets the decoded values --

template <ArgKind Kind>
struct Arg {
  // The kind lives in the type, so only the key is stored. The text is not copied: pass a string
  // literal.
  const char* key;
};

// Declared but not defined, so a kind without a specialisation below fails to compile. The return
// type of each `read` is the type the handler's parameter is given.
template <ArgKind Kind>
struct Decoder;
template <>
struct Decoder<ArgKind::Text> {
  static std::string read(const Arguments& a, const char* key) { return a.text(key); }
};
template <>
struct Decoder<ArgKind::TextOrNull> {
  static std::optional<std::string> read(const Arguments& a, const char* key) { return a.text_or_null(key); }
};
template <>
struct Decoder<ArgKind::Boolean> {
  static bool read(const Arguments& a, const char* key) { return a.boolean(key); }
};
template <>
struct Decoder<ArgKind::Minutes> {
  static std::uint32_t read(const Arguments& a, const char* key) { return a.minutes(key); }
};
template <>
struct Decoder<ArgKind::MinutesOrNull> {
  static std::optional<std::uint32_t> read(const Arguments& a, const char* key) { return a.minutes_or_null(key); }
};
template <>
struct Decoder<ArgKind::Schedule> {
  static Schedule read(const Arguments& a, const char* key) { return a.schedule(key); }
};
template <>
struct Decoder<ArgKind::ScheduleOrNull> {
  static std::optional<Schedule> read(const Arguments& a, const char* key) { return a.schedule_or_null(key); }
};

// These helpers let a table entry read as a plain list of keys, with the kinds deduced from the
// calls.
constexpr Arg<ArgKind::Text> text(const char* key) { return {key}; }
constexpr Arg<ArgKind::TextOrNull> text_or_null(const char* key) { return {key}; }
constexpr Arg<ArgKind::Boolean> boolean(const char* key) { return {key}; }
constexpr Arg<ArgKind::Minutes> minutes(const char* key) { return {key}; }
constexpr Arg<ArgKind::MinutesOrNull> minutes_or_null(const char* key) { return {key}; }
constexpr Arg<ArgKind::ScheduleOrNull> schedule_or_null(const char* key) { return {key}; }
constexpr Arg<ArgKind::Schedule> schedule(const char* key) { return {key}; }

/// The keys a command reads, in order.
template <ArgKind... Kinds>
struct Takes {
  std::array<const char*, sizeof...(Kinds)> keys;
};

// One order serves three purposes: it is how the keys are decoded, how they are listed in the
// specs and how the values reach the handler.
template <ArgKind... Kinds>
constexpr Takes<Kinds...> takes(Arg<Kinds>... args) {
  return {{args.key...}};
}

// Direct runs and answers on the caller's thread before `dispatch` returns; Task goes through the
// runtime's spawn.
enum class Runs { Direct, Task };

using Handler = std::function<Result<Json>(const Arguments&, CommandContext&, BlockerContext&)>;

// `args` only describes the keys, for Dispatcher::commands; `run` carries its own copy of them.
// Build entries with `command`, which makes both from one list so that they cannot differ.
struct Command {
  Runs runs;
  std::vector<ArgSpec> args;
  Handler run;
};

/// Decodes the keys in order, stopping at the first that fails, and calls
/// `handler(command context, blocker context, values...)`. A command without
/// arguments reads neither `takes` nor `a`.
template <ArgKind... Kinds, std::size_t... I, typename Fn>
Result<Json> decode_then_run([[maybe_unused]] Takes<Kinds...> takes, std::index_sequence<I...>, const Fn& handler,
                             [[maybe_unused]] const Arguments& a, CommandContext& c, BlockerContext& b) {
  // A braced list is evaluated left to right.
  std::tuple<decltype(Decoder<Kinds>::read(a, ""))...> values{Decoder<Kinds>::read(a, takes.keys[I])...};
  // Every value is decoded by this point, so a bad argument stops the call before the handler has
  // done anything. The values are moved out, which is fine because the tuple is used once.
  return std::apply([&](auto&... value) -> Result<Json> { return handler(c, b, std::move(value)...); }, values);
}

// Hides the handler's own parameter list behind the common Handler signature, so commands with
// different arguments fit in one table.
template <ArgKind... Kinds, typename Fn>
Command command(Runs runs, Takes<Kinds...> takes, Fn handler) {
  constexpr std::array<ArgKind, sizeof...(Kinds)> kinds{Kinds...};
  std::vector<ArgSpec> specs;
  // Pairs each key with its kind by position; a command without arguments gets an empty list.
  for (std::size_t i = 0; i < kinds.size(); ++i) specs.push_back({takes.keys[i], kinds[i]});
  // Captures by copy, because the closure stays in the table long after this call has returned.
  Handler run = [takes, handler](const Arguments& a, CommandContext& c, BlockerContext& b) {
    return decode_then_run(takes, std::make_index_sequence<sizeof...(Kinds)>{}, handler, a, c, b);
  };
  return {runs, std::move(specs), std::move(run)};
}

template <ArgKind... Kinds, typename Fn>
Command task(Takes<Kinds...> keys, Fn handler) {
  return command(Runs::Task, keys, std::move(handler));
}
template <ArgKind... Kinds, typename Fn>
Command direct(Takes<Kinds...> keys, Fn handler) {
  return command(Runs::Direct, keys, std::move(handler));
}

// ---- The table --------------------------------------------------------------

using C = CommandContext&;
using B = BlockerContext&;

// The lambda of an entry must take its values in this order: name, schedule, session blocking,
// daily limit.
constexpr auto kGroupFields =
    takes(text("name"), schedule_or_null("schedule"), boolean("sessionBlocking"), minutes_or_null("dailyLimitMinutes"));
// `id` and `name` are both text, so a lambda that took them in the other order would still compile
// and swap them.
constexpr auto kIdAndGroupFields = takes(text("id"), text("name"), schedule_or_null("schedule"),
                                         boolean("sessionBlocking"), minutes_or_null("dailyLimitMinutes"));

GroupSettings group_settings(std::string name, std::optional<Schedule> schedule, bool session_blocking,
                             std::optional<std::uint32_t> daily_limit_minutes) {
  return {std::move(name), std::move(schedule), session_blocking, daily_limit_minutes};
}

// For host calls that report only failure: no error becomes a successful answer with null as its
// value.
Result<Json> nothing_or(const std::optional<AppError>& error) {
  if (error) return *error;
  return Json(nullptr);
}

using Table = std::unordered_map<std::string_view, Command>;

// Built on the first call, and C++ makes that safe when several threads arrive at once. The names
// are views of string literals, which live as long as the program, so they can be handed to tasks
// freely.
const Table& command_table() {
  static const Table table{
      {"add_block_group", task(kGroupFields,
                               [](C, B b, std::string name, std::optional<Schedule> schedule, bool session,
                                  std::optional<std::uint32_t> limit) {
                                 return add_block_group(
                                     b, group_settings(std::move(name), std::move(schedule), session, limit));
                               })},
      {"add_blocked_site", task(takes(text("domain"), text_or_null("blockMode")),
                                [](C, B b, std::string domain, std::optional<std::string> mode) {
                                  return add_blocked_site(b, domain, mode);
                                })},
      {"add_site_to_group",
       task(takes(text("domain"), text("groupId")),
            [](C, B b, std::string domain, std::string group_id) { return add_site_to_group(b, domain, group_id); })},
      {"clear_blocked_attempts", task(takes(), [](C, B b) { return clear_blocked_attempts(b); })},
      // Not called by the page, like list_group_time_usage; both are part of the
      // command set all the same and stay answered.
      {"close_browser_tabs_for_group",
       task(takes(text("groupId")),
            [](C, B b, std::string group_id) { return close_browser_tabs_for_group(b, group_id); })},
      {"diagnose_tracking", task(takes(), [](C, B b) { return diagnose_tracking(b); })},
      {"ensure_blocker_helper", task(takes(), [](C c, B b) { return ensure_blocker_helper(b, c.install); })},
      {"focus_and_maximize_window",
       direct(takes(), [](C c, B) { return nothing_or(c.host.focus_and_maximize_window()); })},
      {"get_autostart", direct(takes(), [](C c, B) -> Result<Json> { return Json(c.login_start.enabled()); })},
      {"get_allowance_status",
       direct(takes(text("groupId")), [](C, B b, std::string group_id) { return get_allowance_status(b, group_id); })},
      {"get_blocked_attempts", task(takes(), [](C, B b) { return get_blocked_attempts(b); })},
      {"get_blocker_status", task(takes(), [](C, B b) { return get_blocker_status(b); })},
      {"list_block_groups", direct(takes(), [](C, B b) { return list_block_groups(b); })},
      {"list_blocked_sites", task(takes(), [](C, B b) { return list_blocked_sites(b); })},
      {"list_group_time_usage", direct(takes(), [](C, B b) { return list_group_time_usage(b); })},
      {"notify_phase_end", direct(takes(text("title"), text("body")),
                                  [](C c, B, std::string title, std::string body) {
                                    return nothing_or(c.host.notify_phase_end(title, body));
                                  })},
      {"remove_block_group", task(takes(text("id")), [](C, B b, std::string id) { return remove_block_group(b, id); })},
      {"remove_blocked_site",
       task(takes(text("id")), [](C, B b, std::string id) { return remove_blocked_site(b, id); })},
      {"set_autostart", task(takes(boolean("enabled")),
                             [](C c, B, bool enabled) -> Result<Json> {
                               // On failure the page gets the error; otherwise the answer is the
                               // state read back afterwards, not an echo of `enabled`.
                               if (auto failure = c.login_start.set_enabled(enabled)) return *failure;
                               return Json(c.login_start.enabled());
                             })},
      {"set_blocker_enabled",
       task(takes(boolean("enabled")), [](C, B b, bool enabled) { return set_blocker_enabled(b, enabled); })},
      {"set_site_block_mode",
       task(takes(text("id"), text("mode")),
            [](C, B b, std::string id, std::string mode) { return set_site_block_mode(b, id, mode); })},
      {"set_site_schedule", task(takes(text("id"), schedule("schedule")),
                                 [](C, B b, std::string id, Schedule when) { return set_site_schedule(b, id, when); })},
      {"set_tray_title", direct(takes(text("title")),
                                [](C c, B, std::string title) { return nothing_or(c.host.set_tray_title(title)); })},
      {"start_session_blocking", task(takes(), [](C, B b) { return start_session_blocking(b); })},
      {"stop_session_blocking", task(takes(), [](C, B b) { return stop_session_blocking(b); })},
      {"uninstall_blocker_helper", task(takes(), [](C, B b) { return uninstall_blocker_helper(b); })},
      {"update_block_group", task(kIdAndGroupFields,
                                  [](C, B b, std::string id, std::string name, std::optional<Schedule> schedule,
                                     bool session, std::optional<std::uint32_t> limit) {
                                    return update_block_group(
                                        b, id, group_settings(std::move(name), std::move(schedule), session, limit));
                                  })},
      {"use_group_allowance", task(takes(text("groupId"), minutes("minutes")),
                                   [](C, B b, std::string group_id, std::uint32_t granted) {
                                     return use_group_allowance(b, group_id, granted);
                                   })},
  };
  return table;
}

/// Decodes, runs and answers one call on the current thread.
void run_command(const Command& command, std::string_view name, const Json& args, CommandContext ctx,
                 const AnswerFn& answer) {
  // Made afresh for each call. The spawn lambda captures the runtime and not `ctx`, which is a
  // by-value parameter and ends with this call.
  BlockerContext blocker{ctx.store,
                         ctx.helper,
                         ctx.platform,
                         ctx.clock,
                         [&runtime = ctx.runtime](std::function<void()> task) { runtime.spawn(std::move(task)); },
                         [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
  // Each path below replaces this value, so there is one answer to send whichever way the command
  // ends.
  Answer out{false, nullptr};
  try {
    // Arguments keeps a reference to `args`, which stays alive for the whole run. A failed decode
    // leaves this line as an ArgumentError.
    Result<Json> result = command.run(Arguments(std::string(name), args), ctx, blocker);
    // An error the command returns is an expected outcome and travels as an AppError object.
    if (auto* error = std::get_if<AppError>(&result)) {
      out = {false, error->to_json()};
    } else {
      out = {true, std::move(std::get<Json>(result))};
    }
  } catch (const ArgumentError& failure) {
    // ArgumentError does not derive from std::exception, so the handler below would miss it. Its
    // text is sent as a plain string, not as an error object.
    out = {false, failure.text};
  } catch (const std::exception& error) {
    // An unexpected exception still becomes an answer, so the page's call does not stay open.
    out = {false, AppError::internal(std::string("command failed: ") + error.what()).to_json()};
  }
  // Outside the try block on purpose: an exception from the callback itself must not lead to a
  // second answer.
  answer(std::move(out));
}

}  // namespace

std::vector<CommandSpec> Dispatcher::commands() {
  std::vector<CommandSpec> out;
  for (const auto& [name, command] : command_table()) out.push_back({name, command.args});
  // The table is unordered, so sorting by name gives the list the same order each time.
  std::sort(out.begin(), out.end(), [](const CommandSpec& a, const CommandSpec& b) { return a.name < b.name; });
  return out;
}

// False means that the name is unknown and `answer` has not been called, so the caller still owes
// the page an answer. An error inside a known command is reported through `answer`, with true
// returned all the same.
bool Dispatcher::dispatch(const std::string& name, const Json& args, AnswerFn answer) {
  const Table& table = command_table();
  auto it = table.find(name);
  if (it == table.end()) return false;
  const Command& command = it->second;
  if (command.runs == Runs::Direct) {
    run_command(command, it->first, args, ctx_, answer);
  } else {
    // The task may outlive this call, so `args` and `ctx_` are copied. `command` can be a
    // reference because the table stays in place, and `name` is the table's own view, not one of
    // the caller's string.
    ctx_.runtime.spawn([&command, name = it->first, args, ctx = ctx_, answer = std::move(answer)] {
      run_command(command, name, args, ctx, answer);
    });
  }
  // Says only that the call was taken on: a task's answer may come before or after this return,
  // from another thread.
  return true;
}

}  // namespace sorvane
