// What a hosts section of N blocked domains costs every name lookup on the
// machine: glibc reads the whole hosts file at each lookup. For each N it
// renders the section as the helper does, puts the file over /etc/hosts in a
// mount namespace of its own (the machine's file is never touched) and times
// getaddrinfo of "localhost" (found first, but the file is read to its end for
// every address of the name) and of the list's last name. Needs root.
//   sorvane_helper_lookup_bench

#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files.hpp"
#include "hosts_section.hpp"
#include "protocol.hpp"

namespace {

using namespace sorvane::helper;
using Clock = std::chrono::steady_clock;

constexpr int kLookups = 2000;
constexpr int kRounds = 5;

// Microseconds per lookup of `name`: the median of kRounds rounds.
double lookup_micros(const char* name) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  std::vector<double> rounds;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < kLookups; ++i) {
      addrinfo* found = nullptr;
      if (::getaddrinfo(name, "80", &hints, &found) == 0) ::freeaddrinfo(found);
    }
    rounds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kLookups);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

}  // namespace

int main() {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::perror("a private mount namespace (run as root)");
    return 1;
  }
  std::string scratch = "/tmp/sorvane-lookup-bench-XXXXXX";
  if (!::mkdtemp(scratch.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string path = scratch + "/hosts";
  const std::string base = "127.0.0.1\tlocalhost\n127.0.1.1\tthis-machine\n::1\tlocalhost ip6-localhost\n";
  std::printf("%8s %10s %18s %18s\n", "domains", "bytes", "localhost (µs)", "last blocked (µs)");
  for (const std::size_t count :
       {std::size_t{0}, std::size_t{250}, std::size_t{500}, kMaxDomains, 2 * kMaxDomains, 5 * kMaxDomains}) {
    std::vector<std::string> domains;
    for (std::size_t i = 0; i < count; ++i) domains.push_back("site-" + std::to_string(i) + ".example.com");
    const std::string text = base + render_section(domains);
    if (replace_file_atomically(path, text, FileMode{}) ||
        ::mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      std::perror(path.c_str());
      return 1;
    }
    const std::string last = domains.empty() ? "localhost" : domains.back();
    std::printf("%8zu %10zu %18.1f %18.1f\n", count, text.size(), lookup_micros("localhost"),
                lookup_micros(last.c_str()));
    ::umount("/etc/hosts");
  }
  ::unlink(path.c_str());
  ::rmdir(scratch.c_str());
  return 0;
}
