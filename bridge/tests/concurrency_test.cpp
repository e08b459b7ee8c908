/*
 * Puts one store under load from two sides: four caller threads dispatch commands while another
 * thread runs tracking rounds. Afterwards the file on disk is compared with the state in memory
 * and searched for the traces both sides should have left. The order at the end matters: the
 * callers are joined, the answers awaited, the ticking stopped, and only then is the file read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

#include "blocker/blocking.hpp"
#include "blocker/commands.hpp"
#include "blocker/tracking.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/login_start.hpp"
#include "bridge/runtime.hpp"
#include "bridge/tests/dispatcher_rig.hpp"

namespace sorvane {
namespace {

using namespace testing;
using namespace test_support;

TEST(Concurrency, CommandsFromManyThreadsWhileTheTickRunsLoseNothing) {
  DispatcherRig rig(3);
  auto& clock = rig.clock;
  auto& store = rig.store;
  auto& helper = rig.helper;
  auto& platform = rig.platform;

  // A limited group being browsed, so that the tick saves usage too.
  const std::string video =
      store
          .with_lock([&](BlockerStore& s) {
            s.groups.push_back({"video", "Video", std::nullopt, false, 100});
            s.sites.push_back({"v", "video.example", clock.utc_now(), PermanentMode{}, std::string("video")});
            save_store(s);
            return std::string("video");
          })
          .value();
  platform.report = {{"video.example"}, "video.example", std::nullopt};

  std::atomic<bool> stop{false};
  std::thread ticking([&] {
    TrackingTick tick{TrackingContext{store, helper, platform, clock, [] {}}};
    while (!stop) {
      // Each round finds one more second on the fake clock, so usage can grow however fast the
      // loop spins.
      clock.advance(std::chrono::seconds(1));
      tick.run_round();
    }
  });

  constexpr int kThreads = 4;
  constexpr int kPerThread = 15;
  std::vector<std::future<Answer>> answers;
  std::mutex answers_mutex;
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string domain = "t" + std::to_string(t) + "-" + std::to_string(i) + ".example";
        // Five calls in each of 15 turns on 4 threads make 300 answers. The domains carry thread
        // and turn, as in t2-7.example, so no two adds name the same site.
        const std::vector<std::pair<std::string, Json>> calls = {
            {"add_site_to_group", {{"domain", domain}, {"groupId", "always-blocked"}}},
            {"use_group_allowance", {{"groupId", video}, {"minutes", 1 + i}}},
            {"start_session_blocking", Json::object()},
            {"list_group_time_usage", Json::object()},
            {"stop_session_blocking", Json::object()},
        };
        for (const auto& [name, args] : calls) {
          auto promise = std::make_shared<std::promise<Answer>>();
          {
            // Four threads append to this one vector, and push_back may move its contents.
            std::lock_guard lock(answers_mutex);
            answers.push_back(promise->get_future());
          }
          rig.dispatcher.dispatch(name, args, [promise](Answer a) { promise->set_value(std::move(a)); });
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  // get() blocks until its command has answered, so the ticking goes on until the last command is
  // done.
  for (auto& answer : answers) EXPECT_TRUE(answer.get().ok);
  stop = true;
  ticking.join();

  const Json on_disk = Json::parse(rig.dir.read());
  const Json in_memory = store.with_lock([](BlockerStore& s) { return to_json(persisted_state(s)); }).value();
  EXPECT_EQ(on_disk, in_memory);
  std::set<std::string> domains;
  for (const auto& site : on_disk["sites"]) domains.insert(site["domain"].get<std::string>());
  // The site set up at the start and 4 times 15 added ones make 61 different domains; a lost
  // update would leave fewer.
  EXPECT_EQ(domains.size(), 1u + kThreads * kPerThread);
  EXPECT_GT(on_disk["daily_used_seconds"]["video"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(on_disk["group_bypass"].contains("video"));
  EXPECT_FALSE(store.broken());
}

}  // namespace
}  // namespace sorvane
