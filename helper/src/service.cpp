#include "service.hpp"

#include <ctime>

#include "files.hpp"
#include "hosts_section.hpp"
#include "log.hpp"

#ifndef SORVANE_HELPER_VERSION
#define SORVANE_HELPER_VERSION "0.0.0"
#endif

namespace sorvane::helper {

std::string helper_version() { return SORVANE_HELPER_VERSION; }

Service::Service(std::string hosts_path, std::string state_dir, Log& log)
    : hosts_(std::move(hosts_path)), state_dir_(std::move(state_dir)), log_(log) {}

void Service::start() {
  for (const std::string& path : {hosts_.path(), state_dir_ + "/rules.json", state_dir_ + "/attempts.json"}) {
    if (const int removed = remove_leftover_temporaries(path); removed > 0) {
      log_.info("removed " + std::to_string(removed) + " temporary file(s) of " + path +
                " left by an interrupted write");
    }
  }
  rules_ = load_rules(state_dir_, log_);
  attempts_.load(state_dir_, log_);
  section_ = rules_.blocking() ? render_section(rules_.domains) : std::string();
  blocklist_.set(rules_);
  log_.info("rules loaded: " + std::to_string(rules_.domains.size()) + " domains, blocking " +
            (rules_.blocking() ? "on" : "off"));
  apply_section("start");
}

std::string Service::handle(const Request& request) {
  switch (request.op) {
    case Op::Ping: return ping();
    case Op::SetRules: return set_rules(request);
    case Op::BlockedAttempts: return ok_answer(attempts_.to_json());
    case Op::ClearAttempts: {
      attempts_.clear();
      attempts_.take_dirty();
      if (const int error = attempts_.save(state_dir_); error != 0) {
        log_.error("cannot save attempts: " + errno_text(error));
        return error_answer({"internal", "cleared, but the records could not be saved: " + errno_text(error)});
      }
      log_.info("attempt records cleared");
      return ok_answer(nullptr);
    }
  }
  return error_answer({"internal", "unhandled operation"});
}

std::string Service::ping() const {
  const ListenerState listener = listener_state_ ? listener_state_() : ListenerState{};
  return ok_answer({{"protocol", kProtocolVersion},
                    {"version", helper_version()},
                    {"blocking", rules_.blocking()},
                    {"domains", rules_.domains.size()},
                    {"listener", {{"http", listener.http}, {"https", listener.https}}}});
}

std::string Service::set_rules(const Request& request) {
  Rules next{request.domains, request.active};
  std::string failure;
  if (next.domains != rules_.domains || next.active != rules_.active) {
    rules_ = std::move(next);
    section_ = rules_.blocking() ? render_section(rules_.domains) : std::string();
    blocklist_.set(rules_);
    log_.info("rules set: " + std::to_string(rules_.domains.size()) + " domains, blocking " +
              (rules_.blocking() ? "on" : "off"));
    if (const int error = save_rules(state_dir_, rules_); error != 0) {
      failure = "cannot save the rules: " + errno_text(error);
      log_.error(failure);
    }
  }
  // Checked at every update, also when the list is the same: someone may have
  // edited the section away.
  const std::string hosts_failure = apply_section("set_rules");
  if (!hosts_failure.empty()) failure += (failure.empty() ? "" : "; ") + hosts_failure;
  if (!failure.empty()) return error_answer({"internal", failure});
  return ok_answer(nullptr);
}

std::string Service::apply_section(std::string_view why) {
  const HostsUpdate update = hosts_.apply(section_);
  if (update.error != 0) {
    log_.error(update.failure);
    return update.failure;
  }
  if (update.changed) {
    const std::string what = section_.empty()
                                 ? "hosts section removed"
                                 : "hosts section written (" + std::to_string(rules_.domains.size()) + " domains)";
    log_.info(what + " in " + hosts_.path() + ", " + method_name(update.method) + " (" + std::string(why) + ")");
  }
  return {};
}

void Service::enforce(std::string_view why) {
  if (hosts_.has_section(section_)) return;
  log_.warn(std::string(hosts_.path()) + " no longer matches the rules (" + std::string(why) +
            "); rewriting our section");
  apply_section(why);
}

void Service::save_attempts_if_changed() {
  if (!attempts_.take_dirty()) return;
  if (const int error = attempts_.save(state_dir_); error != 0)
    log_.error("cannot save attempts: " + errno_text(error));
}

bool Service::is_blocked(std::string_view host) const { return blocklist_.match(host).has_value(); }

void Service::record_attempt(std::string_view host) {
  if (const auto domain = blocklist_.match(host)) attempts_.record(*domain, static_cast<std::int64_t>(::time(nullptr)));
}

}  // namespace sorvane::helper
