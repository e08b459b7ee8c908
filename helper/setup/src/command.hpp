// Runs another program (systemctl, the installed helper) without a shell.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace sorvane::helper::setup {

struct CommandOutcome {
  bool started = false;   // false: it could not be run at all (see `output`)
  bool finished = false;  // false: it was killed after the time limit
  int exit_status = -1;   // exit status, or -1 when it ended by a signal
  std::string output;     // what it wrote to stdout and stderr
  [[nodiscard]] bool succeeded() const { return started && finished && exit_status == 0; }
};

// Runs argv[0] (searched in PATH when it holds no '/') with the given
// arguments; its output is collected, and it is killed after `time_limit`.
CommandOutcome run_command(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit);

// "systemctl restart x exited with status 1: Job for x failed." and the like.
std::string describe_failure(const std::vector<std::string>& argv, const CommandOutcome& outcome);

}  // namespace sorvane::helper::setup
