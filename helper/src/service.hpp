#pragma once
// What the helper does for each request, independent of the socket: keeps
// the rules, puts them into the hosts file, keeps the attempt records.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "hosts_file.hpp"
#include "protocol.hpp"
#include "state.hpp"

namespace sorvane::helper {

class Log;

// The attempt listener's state per port, as ping reports it.
struct ListenerState {
  std::string http = "not started";
  std::string https = "not started";
};

class Service {
 public:
  Service(std::string hosts_path, std::string state_dir, Log& log);

  // Loads the saved rules and attempts and makes the hosts file match them.
  void start();

  // The answer line to one parsed request.
  std::string handle(const Request& request);

  // Puts the section back (or takes a stray one out) when the file no longer
  // matches the rules; `why` goes into the log.
  void enforce(std::string_view why);

  // Saves the attempt records when they changed since the last save.
  void save_attempts_if_changed();

  // For the attempt listener (any thread): whether `host` is blocked now, and
  // one counted attempt to reach it.
  bool is_blocked(std::string_view host) const;
  void record_attempt(std::string_view host);

  void set_listener_state(std::function<ListenerState()> state) { listener_state_ = std::move(state); }

  const Rules& rules() const { return rules_; }

 private:
  std::string set_rules(const Request& request);
  std::string ping() const;
  // Empty on success, else what failed.
  std::string apply_section(std::string_view why);

  HostsFile hosts_;
  std::string state_dir_;
  Log& log_;
  Rules rules_;
  std::string section_;
  Blocklist blocklist_;
  AttemptLog attempts_;
  std::function<ListenerState()> listener_state_;
};

std::string helper_version();

}  // namespace sorvane::helper
