// Times how long the helper takes to apply a list of 10,000 domains to a
// hosts file: the set_rules line parsed, the section rendered and the file
// replaced on disk; then the same list again (a check that writes nothing),
// and the section's removal. Prints the median of several rounds.
//   sorvane_helper_apply_bench [DIR]   (DIR: where the scratch hosts file goes)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "files.hpp"
#include "hosts_file.hpp"
#include "hosts_section.hpp"
#include "protocol.hpp"

namespace {

using namespace sorvane::helper;
using Clock = std::chrono::steady_clock;

constexpr int kDomains = 10'000;
constexpr int kRounds = 15;

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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
  std::vector<double> apply_ms, same_ms, remove_ms;
  std::size_t file_bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    replace_file_atomically(path, base, 0644);
    const HostsFile hosts(path);

    auto start = Clock::now();
    const auto parsed = parse_request(line);
    const auto& request = std::get<Request>(parsed);
    const std::string section = render_section(request.domains);
    const HostsUpdate written = hosts.apply(section);
    apply_ms.push_back(millis_since(start));
    if (!written.changed) return 1;
    file_bytes = read_file(path).text.size();

    start = Clock::now();
    const auto again = std::get<Request>(parse_request(line));
    const HostsUpdate unchanged = hosts.apply(render_section(again.domains));
    same_ms.push_back(millis_since(start));
    if (unchanged.changed) return 1;

    start = Clock::now();
    hosts.apply("");
    remove_ms.push_back(millis_since(start));
  }
  ::unlink(path.c_str());
  ::rmdir(scratch.c_str());
  std::printf("%d domains (%zu bytes of hosts file), median of %d rounds:\n", kDomains, file_bytes, kRounds);
  std::printf("  apply (parse + render + atomic replace): %.1f ms\n", median(apply_ms));
  std::printf("  same list again (nothing written):       %.1f ms\n", median(same_ms));
  std::printf("  remove the section:                      %.1f ms\n", median(remove_ms));
  return 0;
}
