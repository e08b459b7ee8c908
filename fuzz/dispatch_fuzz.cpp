// Fuzzes the page's calls: each input line is a command name, a space and the
// JSON arguments, dispatched in order against a store in a scratch directory
// (seeded with groups and sites whose ids an input can name). The first byte
// "!" makes the helper unreachable.
//
// After each call: a handled name is exactly one of the listed commands
// (bridge/page_commands.json), it answers once, a result has the shape the
// list gives it, a failure is a decoding message or an AppError (never an
// escaped exception), the answer serialises, and the store lock is not broken. After
// the input: the built-in group is as it was, every site has a normalised,
// unique domain and an existing group, and blocker.json holds exactly the
// state in memory.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <future>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "blocker/blocking.hpp"
#include "blocker/guarded_store.hpp"
#include "blocker/helper_client.hpp"
#include "blocker/install_state.hpp"
#include "blocker/platform.hpp"
#include "blocker/records.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/login_start.hpp"
#include "bridge/runtime.hpp"
#include "bridge/tests/json_shape.hpp"
#include "bridge/tests/page_commands.hpp"
#include "fuzz/fuzz_support.hpp"
#include "test_support/fakes.hpp"

namespace {

using sorvane::Answer;
using sorvane::AppError;
using sorvane::Json;
using sorvane::Result;
using sorvane::fuzz::check;

const std::set<std::string, std::less<>> kErrorKinds = {"WindowError",  "TrayError",         "InternalError",
                                                        "BlockerError", "HelperUnreachable", "InvalidDomain"};

/// The state an input starts from: one group of each kind, sites in each.
constexpr const char* kSeedState = R"({
  "schema_version": 1,
  "enabled": true,
  "groups": [
    {"id": "always-blocked", "name": "Always Blocked", "schedule": null, "session_blocking": false, "daily_limit_minutes": null},
    {"id": "g-limit", "name": "Social", "schedule": null, "session_blocking": false, "daily_limit_minutes": 30},
    {"id": "g-sched", "name": "Work hours", "schedule": {"days": [true, true, true, true, true, false, false], "start_time": [9, 0], "end_time": [17, 0]}, "session_blocking": true, "daily_limit_minutes": 5},
    {"id": "g-focus", "name": "During Focus", "schedule": null, "session_blocking": true, "daily_limit_minutes": null}
  ],
  "sites": [
    {"id": "s-1", "domain": "example.com", "added_at": "2025-03-01T10:00:00Z", "block_mode": {"mode": "permanent"}, "group_id": "always-blocked"},
    {"id": "s-2", "domain": "social.test", "added_at": "2025-03-01T10:00:01Z", "block_mode": {"mode": "permanent"}, "group_id": "g-limit"},
    {"id": "s-3", "domain": "news.test", "added_at": "2025-03-01T10:00:02Z", "block_mode": {"mode": "session"}, "group_id": "g-focus"},
    {"id": "s-4", "domain": "mail.test", "added_at": "2025-03-01T10:00:03Z", "block_mode": {"mode": "permanent"}, "group_id": "g-sched"}
  ],
  "daily_used_seconds": {"g-limit": 1700},
  "daily_used_date": "2025-03-03",
  "group_bypass": {}
})";

/// A helper that answers every request, or none while unreachable.
class AnsweringHelper final : public sorvane::HelperTransport {
 public:
  std::atomic<bool> reachable{true};

  Result<Json> exchange(const Json& request) override {
    if (!reachable) return AppError::blocker(sorvane::test_support::kNoHelperTransport);
    if (request.value("op", "") == "blocked_attempts")
      return Json::array({{{"domain", "example.com"}, {"count", 3}, {"last_at", 1740996000}}});
    return Json(nullptr);
  }
};

class QuietHost final : public sorvane::HostServices {
 public:
  std::optional<AppError> set_tray_title(const std::string&) override { return std::nullopt; }
  std::optional<AppError> focus_and_maximize_window() override { return std::nullopt; }
  std::optional<AppError> notify_phase_end(const std::string&, const std::string&) override { return std::nullopt; }
  void emit(const std::string&, const Json&) override {}
};

/// Lives for the whole run: tasks started by a command may outlast its input.
struct Fixture {
  sorvane::fuzz::ScratchDir dir;
  sorvane::test_support::FakeClock clock;
  AnsweringHelper helper;
  sorvane::HelperClient client{helper};
  sorvane::test_support::NoPlatform platform;
  QuietHost host;
  sorvane::LoginStart login_start{dir.path() / "config", "sorvane"};
  sorvane::TaskRuntime runtime;
};

void check_failure(const Json& error, std::string_view name) {
  if (error.is_string()) {
    const auto& text = error.get_ref<const std::string&>();
    check(text.starts_with("invalid args `") &&
              text.find("` for command `" + std::string(name) + "`: ") != std::string::npos,
          "a decoding failure names the key and the command");
    return;
  }
  check(error.is_object() && error.contains("error") && kErrorKinds.contains(error["error"].get<std::string>()),
        "a failure is an AppError of a known kind");
  const bool unreachable = error["error"] == "HelperUnreachable";
  check(unreachable ? !error.contains("message") : error.contains("message") && error["message"].is_string(),
        "an AppError has a message unless the helper is unreachable");
  if (!unreachable) {
    check(!error["message"].get<std::string>().starts_with("command failed:"), "no exception escapes a command");
  }
}

/// Checks a result against the type the list gives the command's result.
void check_result(const std::string& name, const Json& result) {
  static sorvane::testing::ShapeChecker checker(sorvane::testing::page_command_list().types);
  static const std::map<std::string, sorvane::testing::ShapeType, std::less<>> results = [] {
    std::map<std::string, sorvane::testing::ShapeType, std::less<>> out;
    for (const auto& command : sorvane::testing::page_command_list().commands)
      out.emplace(command.name, sorvane::testing::parse_shape_type(command.result, command.name));
    return out;
  }();
  const auto problems = checker.check(result, results.at(name), name);
  if (!problems.empty()) std::fprintf(stderr, "%s\n", problems.front().c_str());
  check(problems.empty(), "a result has the shape the list gives it");
}

void call(sorvane::Dispatcher& dispatcher, sorvane::GuardedStore& store, const std::string& name, const Json& args) {
  auto answers = std::make_shared<std::atomic<int>>(0);
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answered = promise->get_future();
  const bool handled = dispatcher.dispatch(name, args, [answers, promise](Answer answer) {
    if (answers->fetch_add(1) == 0) promise->set_value(std::move(answer));
  });
  check(handled == sorvane::testing::kPageCommands.contains(name), "exactly the table's names are handled");
  if (!handled) {
    check(*answers == 0, "an unhandled name gets no answer");
    return;
  }
  const Answer answer = answered.get();
  (void)answer.value.dump();  // the page gets it as JSON text; throws on bad UTF-8
  if (answer.ok) check_result(name, answer.value);
  if (!answer.ok) check_failure(answer.value, name);
  check(!store.broken(), "the store lock is never broken");
}

/// What no sequence of commands may break, starting from the seed state.
void check_store(const sorvane::BlockerStore& state) {
  const sorvane::BlockGroup* built_in = state.find_group(sorvane::kAlwaysBlockedId);
  check(built_in != nullptr && built_in->name == sorvane::kAlwaysBlockedName && !built_in->schedule &&
            !built_in->session_blocking && !built_in->daily_limit_minutes,
        "the built-in group is neither edited nor deleted");
  std::set<std::string_view> domains;
  for (const auto& site : state.sites) {
    check(domains.insert(site.domain).second, "no two sites share a domain");
    check(sorvane::normalize_domain(site.domain) == site.domain, "a site's domain is normalised");
    check(site.group_id && state.find_group(*site.group_id) != nullptr, "a site belongs to an existing group");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fx;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fx.helper.reachable = !input.starts_with('!');
  if (input.starts_with('!')) input.remove_prefix(1);

  fx.dir.clear();
  fx.dir.write(sorvane::kStateFileName, kSeedState);
  sorvane::GuardedStore store(sorvane::load_store(fx.dir.path(), fx.clock));
  sorvane::InstallState install;
  sorvane::Dispatcher dispatcher(
      sorvane::CommandContext{store, fx.client, install, fx.host, fx.runtime, fx.platform, fx.clock, fx.login_start});

  constexpr int kMaxCalls = 16;
  for (int calls = 0; !input.empty() && calls < kMaxCalls; ++calls) {
    const std::size_t end = std::min(input.find('\n'), input.size());
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(std::min(end + 1, input.size()));
    const std::size_t space = line.find(' ');
    const std::string name(line.substr(0, space));
    const Json args = space == std::string_view::npos
                          ? Json::object()
                          : Json::parse(line.substr(space + 1), nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) continue;
    call(dispatcher, store, name, args);
  }

  // The state holds together, and every change reached the disk.
  store.with_lock([&](sorvane::BlockerStore& state) {
    check_store(state);
    const Json on_disk = Json::parse(fx.dir.read(sorvane::kStateFileName));
    check(sorvane::fuzz::same_json(to_json(sorvane::persisted_state_from_json(on_disk)),
                                   to_json(sorvane::persisted_state(state))),
          "blocker.json holds the state in memory");
  });
  return 0;
}
