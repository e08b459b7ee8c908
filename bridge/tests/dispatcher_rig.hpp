#pragma once
// The dispatcher as the program builds it, over a store in a scratch
// directory, with fakes for the helper, the platform, the host and the clock.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "blocker/guarded_store.hpp"
#include "blocker/helper_client.hpp"
#include "blocker/install_state.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/login_start.hpp"
#include "bridge/runtime.hpp"
#include "bridge/tests/recording_host.hpp"
#include "test_support/fakes.hpp"
#include "test_support/temp_dir.hpp"

namespace sorvane::testing {

struct DispatcherRig {
  explicit DispatcherRig(unsigned task_threads = 2) : runtime(task_threads) {}

  test_support::TempDir dir;
  test_support::FakeClock clock;
  GuardedStore store{load_store(dir.path(), clock)};
  test_support::FakeHelper helper;
  test_support::FakePlatform platform;
  InstallState install;
  RecordingHost host;
  TaskRuntime runtime;
  LoginStart login_start{dir.path() / "config", "sorvane"};
  Dispatcher dispatcher{CommandContext{store, helper, install, host, runtime, platform, clock, login_start}};

  /// Dispatches and waits for the answer; a name the table does not hold fails the test.
  Answer call(const std::string& name, const Json& args = Json::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = promise->get_future();
    const bool handled = dispatcher.dispatch(name, args, [promise](Answer a) { promise->set_value(std::move(a)); });
    EXPECT_TRUE(handled) << name;
    if (!handled) return {false, "not handled"};
    return answered.get();
  }
};

}  // namespace sorvane::testing
