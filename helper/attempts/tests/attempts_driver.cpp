// Runs the attempt listener with a fixed blocked list until its standard input
// closes (or SIGTERM / SIGINT). Prints "http=STATUS" and "https=STATUS", then
// "ready", then "attempt NAME" for every attempt counted.
//   attempts_driver [--address A]... [--http-port N] [--https-port N]
//                   [--timeout-ms N] [--same-attempt-ms N] --blocked NAME...
// A name is blocked when it or the name without a leading "www." was given.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "helper/attempts/attempt_listener.hpp"

namespace {

using sorvane::attempts::AttemptListener;
using sorvane::attempts::ListenerOptions;

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "attempts_driver: " << problem << "\n";
  std::exit(2);
}

std::uint16_t port_argument(const std::string& text) {
  const int value = std::atoi(text.c_str());
  if (value < 0 || value > 65535 || std::to_string(value) != text) usage("bad port " + text);
  return static_cast<std::uint16_t>(value);
}

// SIGTERM and SIGINT, blocked in this thread and every thread started after,
// so that they wait for wait_for_the_end instead of killing the process.
sigset_t block_end_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// Waits for the end of standard input or one of `signals`.
void wait_for_the_end(const sigset_t& signals) {
  const int signal_fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  for (;;) {
    pollfd watched[] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) continue;
    if (watched[1].revents != 0) return;
    char buffer[256];
    if (watched[0].revents != 0 && ::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ListenerOptions options;
  std::set<std::string> blocked;
  bool addresses_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(argument + " needs a value");
      return argv[++i];
    };
    if (argument == "--address") {
      if (!addresses_given) options.addresses.clear();
      addresses_given = true;
      options.addresses.push_back(value());
    } else if (argument == "--http-port") {
      options.http_port = port_argument(value());
    } else if (argument == "--https-port") {
      options.https_port = port_argument(value());
    } else if (argument == "--timeout-ms") {
      options.connection_timeout = std::chrono::milliseconds(std::atoi(value().c_str()));
    } else if (argument == "--same-attempt-ms") {
      options.same_attempt_window = std::chrono::milliseconds(std::atoi(value().c_str()));
    } else if (argument == "--blocked") {
      for (; i + 1 < argc && std::string_view(argv[i + 1]).substr(0, 2) != "--"; ++i) blocked.insert(argv[i + 1]);
    } else {
      usage("unknown argument " + argument);
    }
  }

  const sigset_t end_signals = block_end_signals();
  std::mutex output;
  AttemptListener listener(options, {
                                        [&blocked](std::string_view name) {
                                          const std::string text(name);
                                          return blocked.contains(text) ||
                                                 (text.starts_with("www.") && blocked.contains(text.substr(4)));
                                        },
                                        [&output](std::string_view name) {
                                          std::lock_guard lock(output);
                                          std::cout << "attempt " << name << std::endl;
                                        },
                                        [&output](std::string_view message) {
                                          std::lock_guard lock(output);
                                          std::cerr << message << std::endl;
                                        },
                                    });
  listener.start();
  {
    std::lock_guard lock(output);
    const auto status = listener.status();
    std::cout << "http=" << status.http << "\nhttps=" << status.https << "\nready" << std::endl;
  }
  wait_for_the_end(end_signals);
  listener.stop();
  return 0;
}
