// sorvane-helper: the privileged side of Sorvane's blocker. Keeps the blocked
// domains in a marked section of the hosts file and counts attempts to reach
// them; see docs/helper-protocol.md.

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "files.hpp"
#include "hosts_file.hpp"
#include "log.hpp"
#include "options.hpp"
#include "server.hpp"
#include "service.hpp"

#ifdef SORVANE_HELPER_WITH_ATTEMPTS
#include "helper/attempts/attempt_listener.hpp"
#endif

namespace {

using namespace sorvane::helper;

int remove_section(const Options& options) {
  const HostsUpdate update = HostsFile(options.hosts).apply("");
  if (update.error != 0) {
    std::fprintf(stderr, "sorvane-helper: %s\n", update.failure.c_str());
    return 1;
  }
  std::fprintf(stderr, "sorvane-helper: %s: %s\n", options.hosts.c_str(),
               update.changed ? "section removed" : "no section to remove");
  return 0;
}

// SIGTERM, SIGINT and SIGHUP are read through a signalfd by the loop; blocked here,
// before any thread starts, so no thread takes them the default way.
void block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

#ifdef SORVANE_HELPER_WITH_ATTEMPTS
std::unique_ptr<sorvane::attempts::AttemptListener> start_listener(const Options& options, Service& service,
                                                                   Server& server, Log& log) {
  sorvane::attempts::ListenerOptions listener_options;
  if (!options.listen_addresses.empty()) listener_options.addresses = options.listen_addresses;
  listener_options.http_port = options.http_port;
  listener_options.https_port = options.https_port;
  sorvane::attempts::ListenerCallbacks callbacks;
  callbacks.is_blocked = [&service](std::string_view name) { return service.is_blocked(name); };
  callbacks.on_attempt = [&service, &server](std::string_view name) {
    service.record_attempt(name);
    server.wake();
  };
  callbacks.log = [&log](std::string_view message) { log.warn("attempt listener: " + std::string(message)); };
  auto listener = std::make_unique<sorvane::attempts::AttemptListener>(listener_options, callbacks);
  try {
    listener->start();
  } catch (const std::exception& e) {
    log.error(std::string("attempt listener did not start: ") + e.what());
    const std::string failure = std::string("not started: ") + e.what();
    service.set_listener_state([failure] { return ListenerState{failure, failure}; });
    return nullptr;
  }
  auto* running = listener.get();
  service.set_listener_state([running] {
    const auto status = running->status();
    return ListenerState{status.http, status.https};
  });
  return listener;
}
#endif

int run(const Options& options) {
  block_stop_signals();
  ::umask(022);
  Log log;
  if (!log.open(options.log)) std::fprintf(stderr, "sorvane-helper: cannot open the log %s\n", options.log.c_str());
  log.info("sorvane-helper " + helper_version() + " starting: hosts " + options.hosts + ", socket " + options.socket +
           ", state " + options.state_dir);
  ::mkdir(options.state_dir.c_str(), 0700);
  Service service(options.hosts, options.state_dir, log);
  service.start();
  Server server(
      {options.socket, options.allowed_users, options.hosts, std::chrono::milliseconds(options.client_timeout_ms), 64},
      service, log);
  if (!server.open()) return 1;
#ifdef SORVANE_HELPER_WITH_ATTEMPTS
  auto listener = options.listener ? start_listener(options, service, server, log) : nullptr;
#endif
  if (!options.listener) service.set_listener_state([] { return ListenerState{"off", "off"}; });
  log.info("listening on " + options.socket);
  server.run();
#ifdef SORVANE_HELPER_WITH_ATTEMPTS
  if (listener) listener->stop();
#endif
  log.info("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedOptions parsed = parse_options(argc, argv);
  if (!parsed.options) {
    std::fprintf(stderr, "sorvane-helper: %s\n%s", parsed.error.c_str(), kUsage);
    return 2;
  }
  const Options& options = *parsed.options;
  if (options.command == "version") {
    std::printf("sorvane-helper %s\n", helper_version().c_str());
    return 0;
  }
  if (options.command == "remove-section") return remove_section(options);
  return run(options);
}
