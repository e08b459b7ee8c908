#pragma once
// The command table: name -> argument decoding in order -> direct or task.
// Free of GTK so that it is tested on its own.

#include <string>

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

 private:
  CommandContext ctx_;
};

}  // namespace sorvane
