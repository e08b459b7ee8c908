#pragma once
// Everything behind the page's commands, put in place in start-up order: the
// loaded BlockerStore behind its lock, the task runtime, the two background
// tasks (started, not awaited) and the dispatcher. GTK-free; the shell owns it.

#include <filesystem>
#include <memory>

#include "bridge/dispatcher.hpp"
#include "bridge/host_services.hpp"
#include "bridge/login_start.hpp"
#include "platform/helper_settings.hpp"

namespace sorvane {

class ProgramServices {
 public:
  /// Loads blocker.json from `data_dir` (the directory already created or not),
  /// starts the helper start-up wait and the tracking tick on the runtime, and
  /// builds the dispatcher. `host` must outlive the returned object. `helper`
  /// says where the blocker helper listens and how it is installed (the
  /// production program passes the defaults). `login_start` is the user's
  /// autostart entry for this program.
  static std::unique_ptr<ProgramServices> start(const std::filesystem::path& data_dir, HostServices& host,
                                                const HelperSettings& helper, LoginStart login_start);

  virtual ~ProgramServices() = default;
  virtual Dispatcher& dispatcher() = 0;
};

}  // namespace sorvane
