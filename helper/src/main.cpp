// sorvane-helper: the privileged side of Sorvane's blocker. Keeps the blocked
// domains in a marked section of the hosts file and counts attempts to reach
// them; see docs/helper-protocol.md.

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include "browser_policies.hpp"
#include "files.hpp"
#include "firewall.hpp"
#include "helper/attempts/listener_child.hpp"
#include "helper/attempts/listener_protocol.hpp"
#include "hosts_file.hpp"
#include "log.hpp"
#include "options.hpp"
#include "server.hpp"
#include "service.hpp"

namespace {

using namespace sorvane::helper;

// Takes out our browser policies (whatever else fails), and the hosts
// section, then the firewall table: the section first, so that no name leads
// to the blocking address once its guard is gone.
int remove_section(const Options& options) {
  Log log;  // stderr only
  const bool policies_removed =
      BrowserPolicies(browser_policy_paths(options.policy_root, options.state_dir), [&](bool error,
                                                                                        const std::string& line) {
        error ? log.error(line) : log.info(line);
      }).apply({});
  const HostsUpdate update = HostsFile(options.hosts).apply("");
  if (update.failure) {
    std::fprintf(stderr, "sorvane-helper: %s\n", update.failure->text.c_str());
    return 1;
  }
  std::fprintf(stderr, "sorvane-helper: %s: %s\n", options.hosts.c_str(),
               update.changed ? "section removed" : "no section to remove");
  if (const std::optional<Failure> failure = Firewall().remove()) {
    std::fprintf(stderr, "sorvane-helper: cannot remove the firewall rules: %s\n", failure->text.c_str());
    return 1;
  }
  return policies_removed ? 0 : 1;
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

int run(const Options& options) {
  block_stop_signals();
  ::umask(022);
  Log log;
  if (!log.open(options.log)) std::fprintf(stderr, "sorvane-helper: cannot open the log %s\n", options.log.c_str());
  log.info("sorvane-helper " + helper_version() + " starting: hosts " + options.hosts + ", socket " + options.socket +
           ", state " + options.state_dir);
  ::mkdir(options.state_dir.c_str(), 0700);
  ServiceOptions service_options;
  service_options.hosts_path = options.hosts;
  service_options.state_dir = options.state_dir;
  service_options.allowed_users_path = options.allowed_users;
  service_options.policy_root = options.policy_root;
  service_options.listener = options.listener;
  // The same program, started again as the listener (see `listen`).
  service_options.listener_program = "/proc/self/exe";
  Service service(service_options, log);
  service.start();
  Server server(
      {options.socket, options.allowed_users, options.hosts, std::chrono::milliseconds(options.client_timeout_ms)},
      service, log);
  if (!server.open()) return 1;
  log.info("listening on " + options.socket);
  server.run();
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
  // Started by the helper itself, already without privileges.
  if (options.command == "listen")
    return sorvane::helper::attempts::run_listener_child(sorvane::helper::attempts::control::child_fd);
  return run(options);
}
