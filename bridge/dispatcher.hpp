#pragma once
// The command table: name -> argument decoding in order -> direct or task.
// Free of GTK so that it is tested on its own. The names, argument keys and
// result shapes are those of bridge/page_commands.json, the one list of the
// page's commands; bridge_tests holds the table to it.

#include <string>
#include <string_view>
#include <vector>

#include "bridge/answer.hpp"
#include "bridge/host_services.hpp"

namespace sorvane {

class TaskRuntime;
class GuardedStore;  // blocker/: the one BlockerStore behind its lock
class HelperClient;  // blocker/: the helper client and platform operations
class InstallState;  // blocker/: the helper install lock and last attempt
class Platform;      // blocker/: activity probe, tabs, helper installer
class Clock;         // blocker/: local time, UTC time, monotonic time
class LoginStart;    // bridge/login_start.hpp: the user's autostart entry

/// How the table decodes an argument: by the Arguments method of that name.
enum class ArgKind { Text, TextOrNull, Boolean, Minutes, MinutesOrNull, Schedule, ScheduleOrNull };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

/// A command of the table and the arguments it decodes, in decoding order.
struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
};

struct CommandContext {
  GuardedStore& store;
  HelperClient& helper;
  InstallState& install;
  HostServices& host;
  TaskRuntime& runtime;
  Platform& platform;
  const Clock& clock;
  const LoginStart& login_start;
};

class Dispatcher {
 public:
  explicit Dispatcher(CommandContext context) : ctx_(context) {}

  /// Runs the command `name`. Direct commands answer before this returns; task
  /// commands are started on the runtime and answer later. Returns false, and
  /// never calls `answer`, when `name` is not in the table (exact, case-sensitive).
  bool dispatch(const std::string& name, const Json& args, AnswerFn answer);

  /// Every command of the table, in name order.
  static std::vector<CommandSpec> commands();

 private:
  CommandContext ctx_;
};

}  // namespace sorvane
