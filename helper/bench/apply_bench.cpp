// Times how long the helper takes to apply a list of the most domains one user
// may block (kMaxDomains) to a hosts file: the set_rules line parsed, the
// section rendered and the file replaced on disk; then the same list again (a
// check that writes nothing), and the section's removal. Prints the median of
// several rounds.
//   sorvane_helper_apply_bench [DIR]   (DIR: where the scratch hosts file goes)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "files.hpp"
#include "hosts_file.hpp"
#include "hosts_section.hpp"
#include "protocol.hpp"

namespace {

using namespace sorvane::helper;
using Clock = std::chrono::steady_clock;

constexpr int kDomains = static_cast<int>(kMaxDomains);
constexpr int kRounds = 15;

double cpu_millis() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Wall-clock and CPU time of one step: the machine may be shared, so the CPU
// time shows the helper's own cost apart from waiting for a core.
struct Timing {
  std::vector<double> wall, cpu;
};

class Stopwatch {
 public:
  explicit Stopwatch(Timing& into) : into_(into), wall_(Clock::now()), cpu_(cpu_millis()) {}
  ~Stopwatch() {
    into_.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - wall_).count());
    into_.cpu.push_back(cpu_millis() - cpu_);
  }

 private:
  Timing& into_;
  Clock::time_point wall_;
  double cpu_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string request_line() {
  nlohmann::json domains = nlohmann::json::array();
  for (int i = 0; i < kDomains; ++i) domains.push_back("site-" + std::to_string(i) + ".example.com");
  return nlohmann::json{{"v", 1}, {"op", "set_rules"}, {"domains", domains}, {"active", true}}.dump();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  std::string scratch = dir + "/sorvane-helper-bench-XXXXXX";
  if (!::mkdtemp(scratch.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string path = scratch + "/hosts";
  const std::string base = "127.0.0.1\tlocalhost\n127.0.1.1\tthis-machine\n::1\tlocalhost ip6-localhost\n";
  const std::string line = request_line();
  Timing parse_t, render_t, write_t, apply_t, same_t, remove_t;
  std::size_t file_bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (replace_file_atomically(path, base, FileMode{})) return 1;
    const HostsFile hosts(path);

    std::string section;
    {
      Stopwatch whole(apply_t);
      std::vector<std::string> domains;
      {
        Stopwatch step(parse_t);
        domains = std::get<Request>(parse_request(line)).domains;
      }
      {
        Stopwatch step(render_t);
        section = render_section(domains);
      }
      Stopwatch step(write_t);
      if (!hosts.apply(section).changed) return 1;
    }
    file_bytes = read_file(path).value().value_or("").size();
    {
      Stopwatch whole(same_t);
      const auto again = std::get<Request>(parse_request(line));
      if (hosts.apply(render_section(again.domains)).changed) return 1;
    }
    {
      Stopwatch whole(remove_t);
      if (!hosts.apply("").changed) return 1;
    }
  }
  ::unlink(path.c_str());
  ::rmdir(scratch.c_str());
  std::printf("%d domains (%zu bytes of hosts file), median of %d rounds, wall / CPU ms:\n", kDomains, file_bytes,
              kRounds);
  const auto row = [](const char* what, const Timing& t) {
    std::printf("  %-44s %6.1f / %6.1f\n", what, median(t.wall), median(t.cpu));
  };
  row("apply the list (all of the next three):", apply_t);
  row("  parse the set_rules line and check names:", parse_t);
  row("  render the section:", render_t);
  row("  read, splice and replace the hosts file:", write_t);
  row("the same list again (nothing written):", same_t);
  row("remove the section:", remove_t);
  return 0;
}
