#pragma once
// What the helper does for each request, independent of the socket: keeps
// each allowed user's rules, puts their union into the hosts file behind the
// block gate, runs the attempt listener while anything is blocked, and keeps
// each user's attempt records.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_gate.hpp"
#include "browser_policies.hpp"
#include "helper/attempts/listener_protocol.hpp"
#include "hosts_file.hpp"
#include "protocol.hpp"
#include "state.hpp"

namespace sorvane::helper::attempts {
class ListenerProcess;
}

namespace sorvane::helper {

class Log;

struct ServiceOptions {
  std::string hosts_path;
  std::string state_dir;
  std::string allowed_users_path;
  std::string policy_root = "/";  // the browsers' policy folders are under it
  bool listener = true;
  std::string listener_program;  // run, without privileges, to parse what clients send
  std::uint16_t http_port = 80;
  std::uint16_t https_port = 443;
};

class Service {
 public:
  using Clock = std::chrono::steady_clock;

  Service(ServiceOptions options, Log& log);
  ~Service();

  // Loads the saved rules and attempts and makes the hosts file match them.
  void start();

  // The answer line to one parsed request from `uid` (an allowed user).
  std::string handle(const Request& request, uid_t uid);

  // Puts the section back (or takes a stray one out) when the file no longer
  // matches the rules; `why` goes into the log.
  void enforce(std::string_view why);

  // Counts one attempt on `domain` for `uid` when that user's list blocks it
  // now (a visit the browser refused itself); true when it was counted.
  bool record_attempt(const std::string& domain, uid_t uid);

  // Saves the attempt records when they changed since the last save.
  void save_attempts_if_changed();

  // The attempt listener, for the event loop: a descriptor to poll (-1 when
  // there is none; it changes when the listener is started again) for these
  // events, and when to call process_listener at the latest. process_listener
  // records the attempts reported; true when it recorded any.
  int listener_fd() const;
  short listener_events() const;
  std::optional<Clock::time_point> next_deadline() const;
  bool process_listener();

 private:
  std::string set_rules(const Request& request, uid_t uid);
  std::string ping(uid_t uid) const;
  std::string listener_state() const;
  // Makes the hosts file, the gate and the listener match the rules of the
  // users allowed now. Empty on success, else what failed.
  std::string update_blocking(std::string_view why);
  std::string apply_section(std::string_view why);
  void tell_listener();
  void start_listener();

  ServiceOptions options_;
  HostsFile hosts_;
  Log& log_;
  RulesByUser rules_;
  std::map<uid_t, Blocklist> blocklists_;
  std::string section_;
  std::size_t blocked_domains_ = 0;
  BlockGate gate_;
  std::optional<Failure> gate_failure_;  // why the gate did not open, until nothing is blocked
  std::unique_ptr<attempts::ListenerProcess> listener_;
  std::string listener_error_;
  attempts::BlockedNames listener_names_;
  bool listener_serving_ = false;
  AttemptLog attempts_;
  BrowserPolicies policies_;
};

std::string helper_version();

}  // namespace sorvane::helper
