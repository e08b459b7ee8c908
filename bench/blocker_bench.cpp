// What one tracking round costs with many sites: the rule list, usage
// accounting, and writing blocker.json.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "blocker/blocking.hpp"
#include "blocker/store.hpp"
#include "test_support/temp_dir.hpp"

namespace sorvane {
namespace {

// Every benchmark builds its store through make_store before the timed loop, so only the calls
// inside the loop are measured; the argument, 1000 or 10000, is the number of sites. RecordUsage
// and TrackingRules keep charging the same store from one iteration to the next, which works
// because its limits are too large to run out. Save alone gives the store a file path.
constexpr int kGroups = 100;

/// `sites` sites spread over 100 groups of every kind: always, scheduled,
/// session, and limited (with a limit that never runs out).
BlockerStore make_store(int sites) {
  BlockerStore store;
  store.session_active = true;
  for (int g = 0; g < kGroups; ++g) {
    BlockGroup group{new_id(), "Group " + std::to_string(g), std::nullopt, false, std::nullopt};
    // 25 groups of each kind; remainder 0 sets nothing and so stays always blocked.
    switch (g % 4) {
      case 1: group.schedule = Schedule{{true, true, true, true, true, false, false}, {9, 0}, {17, 0}}; break;
      case 2: group.session_blocking = true; break;
      // This is 240,000,000,000 seconds; at 5 seconds a call it would take 48 billion calls to use
      // up, so record_usage never drops these groups from its work.
      case 3: group.daily_limit_minutes = 4'000'000'000u; break;
      default: break;
    }
    store.groups.push_back(group);
  }
  const Instant now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  for (int s = 0; s < sites; ++s)
    store.sites.push_back({new_id(), "site" + std::to_string(s) + ".example", now, PermanentMode{},
                           store.groups[static_cast<std::size_t>(s % kGroups)].id});
  return store;
}

void ActiveDomains(benchmark::State& state) {
  const BlockerStore store = make_store(static_cast<int>(state.range(0)));
  SystemClock clock;
  for (auto _ : state) benchmark::DoNotOptimize(active_domains(store, clock));
}
BENCHMARK(ActiveDomains)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void RecordUsage(benchmark::State& state) {
  BlockerStore store = make_store(static_cast<int>(state.range(0)));  // no file: charging does not write
  // site3.example lies in group 3, a limited one (3 % 4 == 3), so each call really charges. The
  // second name matches no site.
  const std::vector<std::string> browsing = {"www.site3.example", "news.unrelated.example"};
  for (auto _ : state) benchmark::DoNotOptimize(record_usage(store, browsing, 5));
}
BENCHMARK(RecordUsage)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void TrackingRules(benchmark::State& state) {
  BlockerStore store = make_store(static_cast<int>(state.range(0)));
  SystemClock clock;
  const std::vector<std::string> browsing = {"www.site3.example"};
  for (auto _ : state) {
    // Charging comes first because the seconds used decide which limited groups the list then
    // contains.
    benchmark::DoNotOptimize(record_usage(store, browsing, 5));
    benchmark::DoNotOptimize(active_domains(store, clock));
  }
}
BENCHMARK(TrackingRules)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void Save(benchmark::State& state) {
  const test_support::TempDir dir("sorvane-bench");
  BlockerStore store = make_store(static_cast<int>(state.range(0)));
  store.file_path = dir.file();
  for (auto _ : state) save_store(store);
}
BENCHMARK(Save)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sorvane

BENCHMARK_MAIN();
