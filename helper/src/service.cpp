/*
 * Carries out parsed requests and keeps the hosts file, the gate, the browser policies and the
 * attempt listener in line with the users' rules. start() comes first: it loads the saved state
 * and applies it. A set_rules request then stores changed rules and goes through
 * update_blocking(), which derives section_ and blocklists_ from rules_ and the allowed users.
 * enforce() later compares the file with that same section_, and attempts reported by browsers or
 * the listener are counted only when the uid's entry in blocklists_ matches.
 */
#include "service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include "allowed_users.hpp"
#include "files.hpp"
#include "helper/attempts/listener_process.hpp"
#include "hosts_section.hpp"
#include "log.hpp"

#ifndef SORVANE_HELPER_VERSION
#define SORVANE_HELPER_VERSION "0.0.0"
#endif

namespace sorvane::helper {

std::string helper_version() { return SORVANE_HELPER_VERSION; }

namespace {

std::string uid_text(uid_t uid) { return "uid " + std::to_string(uid); }

}  // namespace

// The other members are built from options_, not from the moved-from parameter, so options_ has to
// be declared before them in the class. The lambda holds this, so the Service must stay at one
// address.
Service::Service(ServiceOptions options, Log& log)
    : options_(std::move(options)),
      hosts_(options_.hosts_path),
      log_(log),
      gate_(options_.listener, options_.http_port, options_.https_port),
      policies_(browser_policy_paths(options_.policy_root, options_.state_dir),
                [this](bool error, const std::string& line) { error ? log_.error(line) : log_.info(line); }) {}

Service::~Service() = default;

void Service::start() {
  std::vector<std::string> written = {hosts_.path(), options_.state_dir + "/rules.json",
                                      options_.state_dir + "/attempts.json"};
  const BrowserPolicyPaths policy_paths = browser_policy_paths(options_.policy_root, options_.state_dir);
  written.insert(written.end(), policy_paths.chromium_files.begin(), policy_paths.chromium_files.end());
  written.insert(written.end(), {policy_paths.firefox_file, policy_paths.record_file});
  for (const std::string& path : written) {
    if (const int removed = remove_leftover_temporaries(path); removed > 0) {
      log_.info("removed " + std::to_string(removed) + " temporary file(s) of " + path +
                " left by an interrupted write");
    }
  }
  const std::vector<uid_t> allowed = allowed_users(options_.allowed_users_path);
  rules_ = load_rules(options_.state_dir, allowed, log_);
  attempts_.load(options_.state_dir, allowed, log_);
  // Started before update_blocking(), so that tell_listener() can hand over the names and sockets
  // in the same pass.
  if (options_.listener) start_listener();
  for (const auto& [uid, rules] : rules_) {
    log_.info("rules loaded for " + uid_text(uid) + ": " + std::to_string(rules.domains.size()) +
              " domains, blocking " + (rules.blocking() ? "on" : "off"));
  }
  update_blocking("start");
}

void Service::start_listener() {
  attempts::ListenerProcessOptions listener;
  listener.program = options_.listener_program;
  listener.arguments = {"listen"};
  listener.log = [this](std::string_view line) { log_.info("attempt listener: " + std::string(line)); };
  try {
    listener_ = std::make_unique<attempts::ListenerProcess>(std::move(listener));
  } catch (const std::exception& error) {
    // A failed start does not stop the helper: listener_ stays null, which the methods that use it
    // allow for, and ping reports this text.
    listener_error_ = std::string("not started: ") + error.what();
    log_.error("attempt listener " + listener_error_);
  }
}

std::string Service::handle(const Request& request, uid_t uid) {
  switch (request.op) {
    case Op::Ping: return ping(uid);
    case Op::SetRules: return set_rules(request, uid);
    case Op::BlockedAttempts: return ok_answer(attempts_.to_json(uid));
    case Op::ClearAttempts: {
      attempts_.clear(uid);
      // The save below covers every change so far, so the mark is taken here and the delayed save
      // has nothing left to write.
      attempts_.take_dirty();
      if (const auto failure = attempts_.save(options_.state_dir)) {
        log_.error("cannot save attempts: " + failure->text);
        return error_answer({"internal", "cleared, but the records could not be saved: " + failure->text});
      }
      log_.info("attempt records of " + uid_text(uid) + " cleared");
      return ok_answer(nullptr);
    }
    // parse_request() puts exactly one domain in a record_attempt, so front() is valid. The result
    // is true or false, telling whether the visit was counted.
    case Op::RecordAttempt: return ok_answer(record_attempt(request.domains.front(), uid));
  }
  return error_answer({"internal", "unhandled operation"});
}

std::string Service::ping(uid_t uid) const {
  const auto found = rules_.find(uid);
  const Rules mine = found == rules_.end() ? Rules{} : found->second;
  const std::string listener = listener_state();
  return ok_answer({{"protocol", kProtocolVersion},
                    {"version", helper_version()},
                    {"blocking", mine.blocking()},
                    {"domains", mine.domains.size()},
                    {"listener", {{"http", listener}, {"https", listener}}}});
}

// "ok" while blocked names are answered and counted; "idle" while the machine
// blocks nothing (no port and no rule is held then); "off" without listener;
// otherwise what is wrong.
std::string Service::listener_state() const {
  // The order matters. A gate failure comes first, since it leaves section_ empty and would
  // otherwise read as idle. The two checks after it come before running(), as listener_ is null
  // when the listener is switched off or failed to start.
  if (gate_failure_) return gate_failure_->text;
  if (!options_.listener) return "off";
  if (!listener_error_.empty()) return listener_error_;
  if (section_.empty()) return "idle";
  if (!listener_->running()) return "not running: it ended and is started again";
  return "ok";
}

std::string Service::set_rules(const Request& request, uid_t uid) {
  const Rules next{request.domains, request.active};
  std::string failure;
  const auto found = rules_.find(uid);
  if (found == rules_.end() || found->second != next) {
    // An empty, inactive list is the same as none, so the user's entry goes; an empty list that is
    // active stays.
    if (next.domains.empty() && !next.active) {
      rules_.erase(uid);
    } else {
      rules_[uid] = next;
    }
    log_.info("rules set for " + uid_text(uid) + ": " + std::to_string(next.domains.size()) + " domains, blocking " +
              (next.blocking() ? "on" : "off"));
    // A failed save does not stop the update: the rules in memory are still applied, and the
    // answer carries the failure.
    if (const auto save_failure = save_rules(options_.state_dir, rules_)) {
      failure = "cannot save the rules: " + save_failure->text;
      log_.error(failure);
    }
  }
  // Checked at every update, also when the list is the same: someone may have
  // edited the section away, or another user's access may have ended.
  const std::string blocking_failure = update_blocking("set_rules");
  if (!blocking_failure.empty()) failure += (failure.empty() ? "" : "; ") + blocking_failure;
  if (!failure.empty()) return error_answer({"internal", failure});
  return ok_answer(nullptr);
}

std::string Service::update_blocking(std::string_view why) {
  // Read anew at each call. With blocking rules for uids 1000 and 1001 and only 1000 still
  // allowed, blocklists_ ends up with 1000 alone.
  const std::vector<uid_t> allowed = allowed_users(options_.allowed_users_path);
  const std::vector<std::string> domains = blocked_union(rules_, allowed);
  blocklists_.clear();
  for (const uid_t uid : allowed) {
    if (const auto found = rules_.find(uid); found != rules_.end() && found->second.blocking())
      blocklists_.emplace(uid, Blocklist(found->second));
  }
  std::string failure;
  // The gate opens before the section is written, and is closed below only after apply_section()
  // has run. If it cannot open, blocking is false and section_ becomes empty, so apply_section()
  // is asked to remove any earlier section.
  if (!domains.empty() && !gate_.is_open()) {
    gate_failure_ = gate_.open();
    if (gate_failure_) {
      // Blocked names must never lead where another program could answer.
      failure = "cannot block: " + gate_failure_->text;
      log_.error(failure);
    }
  }
  const bool blocking = !domains.empty() && gate_.is_open();
  section_ = blocking ? render_section(domains) : std::string();
  blocked_domains_ = blocking ? domains.size() : 0;
  if (std::string error = apply_section(why); !error.empty()) failure += (failure.empty() ? "" : "; ") + error;
  if (!blocking && gate_.is_open()) {
    if (const std::optional<Failure> closing = gate_.close()) log_.error(closing->text);
  }
  // Kept while there are names that could not be blocked, so ping goes on reporting it.
  if (!blocking && domains.empty()) gate_failure_.reset();
  // The browsers refuse what the section blocks, whatever their own DNS, proxy
  // or cache says; a policy that cannot be written is logged and the block
  // goes on through the hosts file.
  policies_.apply(blocking ? domains : std::vector<std::string>{});
  tell_listener();
  return failure;
}

// The listener learns only what changed: the names when they did, and the
// sockets when the gate opened or closed (it keeps its own copies).
void Service::tell_listener() {
  if (!listener_) return;
  attempts::BlockedNames names;
  for (const auto& [uid, rules] : rules_) {
    // rules_ also holds users who are not allowed or not blocking; blocklists_ filters them out.
    if (blocklists_.contains(uid)) names.emplace(uid, rules.domains);
  }
  if (names != listener_names_) {
    listener_->set_blocked_names(names);
    listener_names_ = std::move(names);
  }
  const bool serve = gate_.is_open() && gate_.http_fd() >= 0;
  if (serve && !listener_serving_) {
    // The listener gets duplicates, so the gate can close its own descriptors independently.
    // Close-on-exec keeps these copies from leaking into a program started later.
    listener_->serve(::fcntl(gate_.http_fd(), F_DUPFD_CLOEXEC, 0), ::fcntl(gate_.https_fd(), F_DUPFD_CLOEXEC, 0));
  } else if (!serve && listener_serving_) {
    listener_->stop_serving();
  }
  listener_serving_ = serve;
}

std::string Service::apply_section(std::string_view why) {
  const HostsUpdate update = hosts_.apply(section_);
  if (update.failure) {
    log_.error(update.failure->text);
    return update.failure->text;
  }
  // An unchanged file is not logged, so sending the same list again adds no line.
  if (update.changed) {
    const std::string what = section_.empty()
                                 ? "hosts section removed"
                                 : "hosts section written (" + std::to_string(blocked_domains_) + " domains)";
    log_.info(what + " in " + hosts_.path() + ", " + method_name(update.method) + " (" + std::string(why) + ")");
  }
  return {};
}

void Service::enforce(std::string_view why) {
  // This also ends the cycle with the file watch: our own write raises an event, and the check
  // that follows finds the section in place and stops.
  if (hosts_.has_section(section_)) return;
  log_.warn(std::string(hosts_.path()) + " no longer matches the rules (" + std::string(why) +
            "); rewriting our section");
  apply_section(why);
}

void Service::save_attempts_if_changed() {
  if (!attempts_.take_dirty()) return;
  if (const auto failure = attempts_.save(options_.state_dir)) log_.error("cannot save attempts: " + failure->text);
}

// -1 stands for no listener, and poll() ignores it.
int Service::listener_fd() const { return listener_ ? listener_->fd() : -1; }

short Service::listener_events() const { return listener_ ? listener_->poll_events() : 0; }

std::optional<Service::Clock::time_point> Service::next_deadline() const {
  return listener_ ? listener_->next_deadline() : std::nullopt;
}

// Only a name that the caller's own list blocks now is counted, and only in
// the caller's records: the records hold at most one entry per listed domain.
bool Service::record_attempt(const std::string& domain, uid_t uid) {
  const auto list = blocklists_.find(uid);
  if (list == blocklists_.end()) return false;
  const auto listed = list->second.match(domain);
  if (!listed) return false;
  // Stored under the list entry that match() returned, not under the name the browser sent.
  attempts_.record(uid, *listed, static_cast<std::int64_t>(::time(nullptr)));
  return true;
}

bool Service::process_listener() {
  if (!listener_) return false;
  bool recorded = false;
  const auto now = static_cast<std::int64_t>(::time(nullptr));
  for (const attempts::ListenerAttempt& attempt : listener_->process()) {
    const auto list = blocklists_.find(attempt.uid);
    // The rules may have changed since the listener saw the attempt, so it is matched again
    // against the current lists.
    if (list == blocklists_.end()) continue;
    if (const auto domain = list->second.match(attempt.name)) {
      attempts_.record(attempt.uid, *domain, now);
      recorded = true;
    }
  }
  return recorded;
}

}  // namespace sorvane::helper
