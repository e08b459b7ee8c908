// Temporary stand-in for the command side until core.cmake provides it.
#include <thread>

#include "core/host/core_services.hpp"

namespace sorvane {

// Returns true for a name it handles and then answers exactly once, before returning or from
// another thread. For an unknown name it returns false and never calls answer.
bool Dispatcher::dispatch(const std::string& name, const Json& args, AnswerFn answer) {
  // Turns the outcome of a host call into an answer: no error gives ok with null, an error gives
  // its JSON. It holds answer by reference, so it must not be used after dispatch returns.
  auto finish = [&answer](std::optional<AppError> error) {
    answer(error ? Answer{false, error->to_json()} : Answer{true, nullptr});
  };
  if (name == "set_tray_title") {
    if (!args.contains("title") || !args["title"].is_string()) {
      answer({false, "invalid args `title` for command `set_tray_title`: command set_tray_title missing required key title"});
      return true;
    }
    finish(ctx_.host.set_tray_title(args["title"].get<std::string>()));
    return true;
  }
  if (name == "focus_and_maximize_window") {
    finish(ctx_.host.focus_and_maximize_window());
    return true;
  }
  if (name == "list_block_groups") {
    answer({true, Json::array()});
    return true;
  }
  if (name == "get_blocker_status") {
    // The lambda copies answer because the detached thread may still be running when dispatch has
    // returned and its parameter is gone. The caller must accept this answer on another thread.
    std::thread([answer] { answer({true, Json{{"helper_ready", false}}}); }).detach();
    return true;
  }
  return false;
}

namespace {
class StandIn final : public CoreServices {
 public:
  explicit StandIn(HostServices& host)
      : dispatcher_(CommandContext{*reinterpret_cast<GuardedStore*>(this), *reinterpret_cast<HelperClient*>(this),
                                   *reinterpret_cast<InstallState*>(this), host, *reinterpret_cast<TaskRuntime*>(this),
                                   *reinterpret_cast<Platform*>(this), *reinterpret_cast<const Clock*>(this)}) {}
  Dispatcher& dispatcher() override { return dispatcher_; }

 private:
  Dispatcher dispatcher_;
};
}  // namespace

std::unique_ptr<CoreServices> CoreServices::start(const std::filesystem::path&, HostServices& host) {
  return std::make_unique<StandIn>(host);
}

}  // namespace sorvane
