#pragma once
// The daemon's side of ListenerProcess for the tests: a poll loop like the
// daemon's, keeping what it returned and logged; and small process helpers.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "helper/attempts/listener_process.hpp"
#include "helper/attempts/tests/test_sockets.hpp"

namespace sorvane::helper::attempts::testing {

using namespace std::chrono_literals;

// The output of a shell command.
inline std::string output_of(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  ::pclose(pipe);
  return output;
}

inline bool tool_exists(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null").c_str()) == 0;
}

// "Name:\tvalue" lines of /proc/PID/status.
inline std::map<std::string, std::string> process_status(pid_t pid) {
  std::map<std::string, std::string> fields;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    fields[line.substr(0, colon)] = value;
  }
  return fields;
}

// What each open descriptor of `pid` refers to.
inline std::vector<std::string> open_descriptors(pid_t pid) {
  std::vector<std::string> targets;
  const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (error) continue;  // closed between the listing and the reading
    targets.push_back(entry.path().filename().string() + " -> " + target.string());
  }
  return targets;
}

inline std::size_t open_descriptor_count() { return open_descriptors(::getpid()).size(); }

// The daemon's side: a ListenerProcess of the test program (started with
// `arguments`) driven by a poll loop like the daemon's, keeping what it
// returned and logged.
class Daemon {
 public:
  explicit Daemon(std::vector<std::string> arguments, ListenerProcessOptions options = {}) {
    options.program = SORVANE_LISTENER_CHILD_PROGRAM;
    options.arguments = std::move(arguments);
    options.log = [this](std::string_view line) { logs.emplace_back(line); };
    process = std::make_unique<ListenerProcess>(std::move(options));
  }

  // Runs the loop until `done()` holds (true) or patience runs out (false).
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds bound = patience) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return false;
      turn(std::min(until, now + 100ms));
    }
    return true;
  }

  // One turn of the loop, waking at `wake` at the latest.
  void turn(std::chrono::steady_clock::time_point wake) {
    if (const auto deadline = process->next_deadline()) wake = std::min(wake, *deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - std::chrono::steady_clock::now());
    const int timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    if (process->fd() >= 0) {
      pollfd entry{process->fd(), process->poll_events(), 0};
      ::poll(&entry, 1, timeout);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
    }
    for (ListenerAttempt& attempt : process->process()) attempts.push_back(std::move(attempt));
  }

  bool logged(const std::string& text) const {
    return std::any_of(logs.begin(), logs.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  std::size_t count_logged(const std::string& text) const {
    return static_cast<std::size_t>(std::count_if(
        logs.begin(), logs.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

  std::vector<ListenerAttempt> attempts;
  std::vector<std::string> logs;
  std::unique_ptr<ListenerProcess> process;  // last: it logs until it is gone
};

}  // namespace sorvane::helper::attempts::testing
