#include "bridge/dispatcher.hpp"

#include <string_view>
#include <thread>
#include <unordered_map>

#include "blocker/commands.hpp"
#include "bridge/arguments.hpp"
#include "bridge/login_start.hpp"
#include "bridge/runtime.hpp"

namespace sorvane {

namespace {

GroupSettings group_settings(const Arguments& args) {
  GroupSettings settings;
  settings.name = args.text("name");
  settings.schedule = args.schedule_or_null("schedule");
  settings.session_blocking = args.boolean("sessionBlocking");
  settings.daily_limit_minutes = args.minutes_or_null("dailyLimitMinutes");
  return settings;
}

Result<Json> nothing_or(const std::optional<AppError>& error) {
  if (error) return *error;
  return Json(nullptr);
}

enum class Runs { Direct, Task };

struct Command {
  Runs runs;
  Result<Json> (*run)(const Arguments&, CommandContext&, BlockerContext&);
};

using Table = std::unordered_map<std::string_view, Command>;

const Table& command_table() {
  using A = const Arguments&;
  using C = CommandContext&;
  using B = BlockerContext&;
  static const Table table{
      {"add_block_group", {Runs::Task, [](A a, C, B b) { return add_block_group(b, group_settings(a)); }}},
      {"add_blocked_site",
       {Runs::Task,
        [](A a, C, B b) {
          auto domain = a.text("domain");
          return add_blocked_site(b, domain, a.text_or_null("blockMode"));
        }}},
      {"add_site_to_group",
       {Runs::Task,
        [](A a, C, B b) {
          auto domain = a.text("domain");
          return add_site_to_group(b, domain, a.text("groupId"));
        }}},
      {"clear_blocked_attempts", {Runs::Task, [](A, C, B b) { return clear_blocked_attempts(b); }}},
      // Not called by the page, like list_group_time_usage; both are part of the
      // command set all the same and stay answered.
      {"close_browser_tabs_for_group",
       {Runs::Task, [](A a, C, B b) { return close_browser_tabs_for_group(b, a.text("groupId")); }}},
      {"diagnose_tracking", {Runs::Task, [](A, C, B b) { return diagnose_tracking(b); }}},
      {"ensure_blocker_helper", {Runs::Task, [](A, C c, B b) { return ensure_blocker_helper(b, c.install); }}},
      {"focus_and_maximize_window",
       {Runs::Direct, [](A, C c, B) { return nothing_or(c.host.focus_and_maximize_window()); }}},
      {"get_autostart", {Runs::Direct, [](A, C c, B) -> Result<Json> { return Json(c.login_start.enabled()); }}},
      {"get_allowance_status", {Runs::Direct, [](A a, C, B b) { return get_allowance_status(b, a.text("groupId")); }}},
      {"get_blocked_attempts", {Runs::Task, [](A, C, B b) { return get_blocked_attempts(b); }}},
      {"get_blocker_status", {Runs::Task, [](A, C, B b) { return get_blocker_status(b); }}},
      {"list_block_groups", {Runs::Direct, [](A, C, B b) { return list_block_groups(b); }}},
      {"list_blocked_sites", {Runs::Task, [](A, C, B b) { return list_blocked_sites(b); }}},
      {"list_group_time_usage", {Runs::Direct, [](A, C, B b) { return list_group_time_usage(b); }}},
      {"notify_phase_end",
       {Runs::Direct,
        [](A a, C c, B) {
          auto title = a.text("title");
          return nothing_or(c.host.notify_phase_end(title, a.text("body")));
        }}},
      {"remove_block_group", {Runs::Task, [](A a, C, B b) { return remove_block_group(b, a.text("id")); }}},
      {"remove_blocked_site", {Runs::Task, [](A a, C, B b) { return remove_blocked_site(b, a.text("id")); }}},
      {"set_autostart",
       {Runs::Task,
        [](A a, C c, B) -> Result<Json> {
          if (auto failure = c.login_start.set_enabled(a.boolean("enabled"))) return *failure;
          return Json(c.login_start.enabled());
        }}},
      {"set_blocker_enabled", {Runs::Task, [](A a, C, B b) { return set_blocker_enabled(b, a.boolean("enabled")); }}},
      {"set_site_block_mode",
       {Runs::Task,
        [](A a, C, B b) {
          auto id = a.text("id");
          return set_site_block_mode(b, id, a.text("mode"));
        }}},
      {"set_site_schedule",
       {Runs::Task,
        [](A a, C, B b) {
          auto id = a.text("id");
          return set_site_schedule(b, id, a.schedule("schedule"));
        }}},
      {"set_tray_title",
       {Runs::Direct, [](A a, C c, B) { return nothing_or(c.host.set_tray_title(a.text("title"))); }}},
      {"start_session_blocking", {Runs::Task, [](A, C, B b) { return start_session_blocking(b); }}},
      {"stop_session_blocking", {Runs::Task, [](A, C, B b) { return stop_session_blocking(b); }}},
      {"uninstall_blocker_helper", {Runs::Task, [](A, C, B b) { return uninstall_blocker_helper(b); }}},
      {"update_block_group",
       {Runs::Task,
        [](A a, C, B b) {
          auto id = a.text("id");
          return update_block_group(b, id, group_settings(a));
        }}},
      {"use_group_allowance",
       {Runs::Task,
        [](A a, C, B b) {
          auto group_id = a.text("groupId");
          return use_group_allowance(b, group_id, a.minutes("minutes"));
        }}},
  };
  return table;
}

/// Decodes, runs and answers one call on the current thread.
void run_command(const Command& command, std::string_view name, const Json& args, CommandContext ctx,
                 const AnswerFn& answer) {
  BlockerContext blocker{ctx.store,
                         ctx.helper,
                         ctx.platform,
                         ctx.clock,
                         [&runtime = ctx.runtime](std::function<void()> task) { runtime.spawn(std::move(task)); },
                         [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
  Answer out{false, nullptr};
  try {
    Result<Json> result = command.run(Arguments(std::string(name), args), ctx, blocker);
    if (auto* error = std::get_if<AppError>(&result)) {
      out = {false, error->to_json()};
    } else {
      out = {true, std::move(std::get<Json>(result))};
    }
  } catch (const ArgumentError& failure) {
    out = {false, failure.text};
  } catch (const std::exception& error) {
    out = {false, AppError::internal(std::string("command failed: ") + error.what()).to_json()};
  }
  answer(std::move(out));
}

}  // namespace

bool Dispatcher::dispatch(const std::string& name, const Json& args, AnswerFn answer) {
  const Table& table = command_table();
  auto it = table.find(name);
  if (it == table.end()) return false;
  const Command& command = it->second;
  if (command.runs == Runs::Direct) {
    run_command(command, it->first, args, ctx_, answer);
  } else {
    ctx_.runtime.spawn([&command, name = it->first, args, ctx = ctx_, answer = std::move(answer)] {
      run_command(command, name, args, ctx, answer);
    });
  }
  return true;
}

}  // namespace sorvane
