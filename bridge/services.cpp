/*
 * Builds the program's working parts in one object and starts its background work from the
 * constructor. Page commands enter through the dispatcher, whose context is given the same store,
 * helper, platform and clock as the tracking round. The round reports a change by emitting an
 * event on the host.
 */
#include "bridge/services.hpp"

#include "blocker/clock.hpp"
#include "blocker/guarded_store.hpp"
#include "blocker/helper_client.hpp"
#include "blocker/install_state.hpp"
#include "blocker/tracking.hpp"
#include "bridge/runtime.hpp"
#include "platform/browser_link_activity.hpp"
#include "platform/linux_platform.hpp"

namespace sorvane {

namespace {

class RunningServices final : public ProgramServices {
 public:
  // Members are built in the order they are declared below, whatever this list says. clock_ must
  // come before store_, which is loaded with it, and transport_ and browser_ before helper_ and
  // platform_, which take them.
  RunningServices(const std::filesystem::path& data_dir, HostServices& host, const HelperSettings& helper,
                  LoginStart login_start)
      : store_(load_store(data_dir, clock_)),
        transport_(helper.socket),
        browser_(helper.browser),
        platform_(HelperInstaller(helper.installer), browser_),
        login_start_(std::move(login_start)),
        dispatcher_(CommandContext{store_, helper_, install_, host, runtime_, platform_, clock_, login_start_}) {
    browser_.start();
    runtime_.run_attempts(HelperStartupWait::kPings, HelperStartupWait::kGap,
                          [this] { return HelperStartupWait::attempt(helper_); });
    // Shared because a std::function must be copyable; the copy held by the repeating round keeps
    // this one tick alive after the constructor ends.
    auto tick = std::make_shared<TrackingTick>(
        TrackingContext{store_, helper_, platform_, clock_, [&host] { host.emit(kStateChangedEvent, nullptr); }});
    runtime_.run_every(TrackingTick::kInterval, [tick] { tick->run_round(); });
  }

  Dispatcher& dispatcher() override { return dispatcher_; }

 private:
  // Declared so that the runtime stops before anything its tasks use goes away.
  SystemClock clock_;
  GuardedStore store_;
  HelperSocketTransport transport_;
  HelperClient helper_{transport_};
  BrowserLinkActivity browser_;
  LinuxPlatform platform_;
  InstallState install_;
  LoginStart login_start_;
  TaskRuntime runtime_;
  Dispatcher dispatcher_;
};

}  // namespace

std::unique_ptr<ProgramServices> ProgramServices::start(const std::filesystem::path& data_dir, HostServices& host,
                                                        const HelperSettings& helper, LoginStart login_start) {
  return std::make_unique<RunningServices>(data_dir, host, helper, std::move(login_start));
}

}  // namespace sorvane
