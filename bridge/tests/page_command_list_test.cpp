// Holds the command table, the key-value store, the results the core makes,
// its events and the fuzz target's dictionary and seeds to the one list of
// the page's commands, bridge/page_commands.json. The page's side is held to
// the same list by ui/src/core/page-commands.test.ts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>

#include "blocker/tracking.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/kv_store.hpp"
#include "bridge/page_call.hpp"
#include "bridge/tests/dispatcher_rig.hpp"
#include "bridge/tests/json_shape.hpp"
#include "bridge/tests/page_commands.hpp"
#include "helper/src/protocol.hpp"
#include "helper/src/state.hpp"
#include "platform/helper_socket_transport.hpp"

namespace sorvane {
namespace {

using testing::page_command_list;
using testing::parse_shape_type;

constexpr const char* kListFile = "bridge/page_commands.json";

/// An argument kind of the table as the list writes its type.
std::string listed_type(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "string";
    case ArgKind::TextOrNull: return "string | null";
    case ArgKind::Boolean: return "boolean";
    case ArgKind::Minutes: return "integer";
    case ArgKind::MinutesOrNull: return "integer | null";
    case ArgKind::Schedule: return "Schedule";
    case ArgKind::ScheduleOrNull: return "Schedule | null";
  }
  return "?";
}

using ArgList = std::vector<std::pair<std::string, std::string>>;

std::string describe(const ArgList& args) {
  std::string out;
  for (const auto& [key, type] : args) out += (out.empty() ? "" : ", ") + key + ": " + type;
  return "{" + out + "}";
}

TEST(PageCommandList, TheDispatcherTableHoldsTheListedCommandsAndArguments) {
  std::map<std::string, ArgList> table;
  for (const CommandSpec& command : Dispatcher::commands()) {
    ArgList& args = table[std::string(command.name)];
    for (const ArgSpec& arg : command.args) args.emplace_back(arg.key, listed_type(arg.kind));
  }
  std::map<std::string, ArgList> listed;
  for (const auto& command : page_command_list().commands) {
    if (page_command_list().is_store_operation(command)) continue;
    ArgList& args = listed[command.name];
    for (const auto& [key, type] : command.args) args.emplace_back(key, to_string(parse_shape_type(type, key)));
  }

  for (const auto& [name, args] : listed) {
    auto found = table.find(name);
    if (found == table.end()) {
      ADD_FAILURE() << name << " is in " << kListFile << " but not in the command table (bridge/dispatcher.cpp)";
    } else {
      EXPECT_EQ(describe(found->second), describe(args))
          << name << ": the table's arguments (left) differ from " << kListFile << "'s (right)";
    }
  }
  for (const auto& [name, args] : table) {
    EXPECT_TRUE(listed.contains(name)) << name << " is in the command table but not in " << kListFile;
  }
}

/// Answers page calls as the program routes them: store operations to the
/// key-value store, everything else to the dispatcher.
struct PageRig : testing::DispatcherRig {
  KeyValueStores stores{dir.path(), clock};

  Answer call_page(const std::string& name, const Json& args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = promise->get_future();
    const DispatchFn dispatch = [this](const std::string& command, const Json& values, AnswerFn answer) {
      return dispatcher.dispatch(command, values, std::move(answer));
    };
    route_page_call(PageCall{name, args}, stores, dispatch, [promise](Answer a) { promise->set_value(std::move(a)); });
    return answered.get();
  }
};

std::string decode_error(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

/// The store has no table to compare: each listed operation is called with
/// its listed keys given one by one, and must name the next one it misses.
TEST(PageCommandList, StoreOperationsReadTheListedArgumentsInOrder) {
  PageRig rig;
  const std::map<std::string, Json> valid = {{"path", "probe.json"}, {"key", "k"}, {"value", 1}};
  for (const auto& command : page_command_list().commands) {
    if (!page_command_list().is_store_operation(command)) continue;
    Json args = Json::object();
    for (const auto& [key, type] : command.args) {
      ASSERT_TRUE(type == "string" || type == "any") << command.name << ": the store reads only strings and any value";
      EXPECT_EQ(rig.call_page(command.name, args).value,
                Json(decode_error(key, command.name, "command " + command.name + " missing required key " + key)))
          << command.name << " with " << args.dump();
      if (type == "string") {
        Json wrong = args;
        wrong[key] = Json::array();
        EXPECT_EQ(rig.call_page(command.name, wrong).value,
                  Json(decode_error(key, command.name, "invalid type: sequence, expected a string")))
            << command.name;
      }
      ASSERT_TRUE(valid.contains(key)) << command.name << ": no sample value for the key " << key;
      args[key] = valid.at(key);
    }
    const Answer answer = rig.call_page(command.name, args);
    EXPECT_TRUE(answer.ok) << command.name << " " << args.dump() << " answered " << answer.value.dump();
  }
}

/// Every command called in a state that makes each listed alternative show up
/// at least once; every successful result must have its listed shape.
class ResultShapes : public ::testing::Test, public PageRig {
 protected:
  Json sample(const std::string& name, const Json& args = Json::object()) {
    const Answer answer = call_page(name, args);
    EXPECT_TRUE(answer.ok) << name << " " << args.dump() << " answered " << answer.value.dump();
    if (answer.ok) results_[name].push_back(answer.value);
    return answer.value;
  }

  void run_tracking_round() {
    TrackingTick tick(TrackingContext{store, helper, platform, clock, [] {}});
    clock.advance(std::chrono::seconds{30});
    tick.run_round();
  }

  /// The blocked-attempt records as the helper itself writes its answer, read
  /// back by the program's helper client.
  static Json attempts_from_the_helper() {
    helper::AttemptLog log;
    log.record(1000, "video.example", 1740996000);
    log.record(1000, "video.example", 1740996060);
    log.record(1000, "news.example", 1740996100);
    std::string line = helper::ok_answer(log.to_json(1000));
    line.pop_back();  // the '\n' that ends it
    auto decoded = decode_helper_answer(line);
    return std::get<Json>(decoded);
  }

  std::map<std::string, std::vector<Json>> results_;
};

TEST_F(ResultShapes, EveryResultHasTheListedShape) {
  using std::chrono::seconds;
  const Json weekdays = {
      {"days", {true, true, true, true, true, false, false}}, {"start_time", {9, 0}}, {"end_time", {17, 0}}};

  // Before anything was synced or tracked: the status's times and texts are null.
  sample("get_blocker_status");

  // Groups with and without a schedule and a limit; sites in each block mode.
  const std::string social =
      sample("add_block_group",
             {{"name", "Social"}, {"schedule", weekdays}, {"sessionBlocking", false}, {"dailyLimitMinutes", 30}})
          .value("id", "");
  const std::string focus = sample("add_block_group", {{"name", "Focus"}, {"sessionBlocking", true}}).value("id", "");
  const std::string video =
      sample("add_site_to_group", {{"domain", "video.example"}, {"groupId", social}}).value("id", "");
  const std::string news =
      sample("add_site_to_group", {{"domain", "news.example"}, {"groupId", focus}}).value("id", "");
  const std::string mail =
      sample("add_blocked_site", {{"domain", "mail.example"}, {"blockMode", "session"}}).value("id", "");
  sample("set_site_block_mode", {{"id", news}, {"mode", "session"}});
  sample("set_site_schedule", {{"id", mail}, {"schedule", weekdays}});
  // A record without a group: the store can hold one, though no file loads as one.
  store.with_lock([&](BlockerStore& state) {
    state.sites.push_back({"no-group", "loose.example", clock.utc_now(), PermanentMode{}, std::nullopt});
  });
  sample("list_blocked_sites");
  sample("list_block_groups");

  // The tracking tick records what the browser shows and syncs: once well, once not.
  platform.report = {{"video.example"}, "video.example", std::nullopt};
  run_tracking_round();
  sample("get_blocker_status");
  platform.report = {{}, std::nullopt, "no browser answers"};
  helper.set_rules_error = AppError::blocker("rules refused");
  run_tracking_round();
  sample("get_blocker_status");
  helper.set_rules_error.reset();

  // Diagnosis with nothing seen, then with a limited group's site in front and an error.
  platform.report = {};
  sample("diagnose_tracking");
  platform.report = {{"video.example"}, "video.example", "one window unreadable"};
  sample("diagnose_tracking");

  // Allowances with and without a limit and with extra time; time used with and without a limit.
  sample("get_allowance_status", {{"groupId", social}});
  sample("get_allowance_status", {{"groupId", focus}});
  sample("use_group_allowance", {{"groupId", social}, {"minutes", 15}});
  sample("list_group_time_usage");
  sample("update_block_group", {{"id", social},
                                {"name", "Social"},
                                {"schedule", nullptr},
                                {"sessionBlocking", false},
                                {"dailyLimitMinutes", nullptr}});
  sample("list_group_time_usage");

  // The helper: running, installed now, failing to install, removed.
  sample("ensure_blocker_helper");
  helper.reachable = false;
  platform.on_installed = [this] { helper.reachable = true; };
  sample("ensure_blocker_helper");
  clock.advance(InstallState::kCooldown);
  helper.reachable = false;
  platform.install_failure = "authorization dismissed";
  sample("ensure_blocker_helper");
  helper.reachable = true;
  sample("uninstall_blocker_helper");

  helper.attempts = attempts_from_the_helper();
  sample("get_blocked_attempts");
  sample("clear_blocked_attempts");

  sample("close_browser_tabs_for_group", {{"groupId", social}});
  sample("focus_and_maximize_window");
  sample("set_tray_title", {{"title", "24:59"}});
  sample("notify_phase_end", {{"title", "Focus complete"}, {"body", "Time for a 5-minute break."}});
  sample("get_autostart");
  sample("set_autostart", {{"enabled", true}});
  sample("start_session_blocking");
  sample("stop_session_blocking");
  sample("set_blocker_enabled", {{"enabled", true}});
  sample("remove_blocked_site", {{"id", video}});
  sample("remove_block_group", {{"id", focus}});

  // The key-value store, before and after it is open, with and without entries.
  const Json at = {{"path", "samples.json"}};
  const auto with = [&](Json more) {
    more.update(at);
    return more;
  };
  sample("plugin:store|get_store", at);
  sample("plugin:store|load", at);
  sample("plugin:store|get_store", at);
  sample("plugin:store|set", with({{"key", "theme"}, {"value", {{"accent", "red"}}}}));
  sample("plugin:store|set", with({{"key", "volume"}, {"value", 3}}));
  sample("plugin:store|get", with({{"key", "theme"}}));
  sample("plugin:store|has", with({{"key", "volume"}}));
  sample("plugin:store|keys", at);
  sample("plugin:store|values", at);
  sample("plugin:store|entries", at);
  sample("plugin:store|length", at);
  sample("plugin:store|delete", with({{"key", "volume"}}));
  sample("plugin:store|save", at);
  sample("plugin:store|reload", at);
  sample("plugin:store|clear", at);
  sample("plugin:store|reset", at);

  testing::ShapeChecker checker(page_command_list().types);
  std::set<std::string> showable;
  for (const auto& command : page_command_list().commands) {
    const testing::ShapeType result = parse_shape_type(command.result, "result of " + command.name);
    const std::set<std::string> here = checker.showable(result);
    showable.insert(here.begin(), here.end());
    auto sampled = results_.find(command.name);
    if (sampled == results_.end()) {
      ADD_FAILURE() << "no successful call of " << command.name << " here: add one to this test";
      continue;
    }
    for (const Json& value : sampled->second) {
      for (const auto& problem : checker.check(value, result, command.name + " answered " + value.dump()))
        ADD_FAILURE() << problem << "\n(" << kListFile << " lists its result as " << command.result << ")";
    }
    results_.erase(sampled);
  }
  for (const auto& [name, values] : results_) ADD_FAILURE() << name << " answered, but is not in " << kListFile;
  // Only results of the listed shape count as showing something: after a
  // mismatch the alternatives it hides are not worth reporting too.
  if (HasFailure()) return;
  for (const auto& unseen : showable) {
    EXPECT_TRUE(checker.shown().contains(unseen))
        << "no result here shows " << unseen << ": add a call that does, or drop it from " << kListFile;
  }
}

TEST(PageCommandList, TheCoreSendsTheListedEvents) {
  EXPECT_EQ(page_command_list().events, std::set<std::string>{kStateChangedEvent});
}

const std::filesystem::path kSourceDir = SORVANE_SOURCE_DIR;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The keys of records an argument of this type can hold ("days" of a Schedule).
void add_record_keys(const testing::ShapeType& type, std::set<std::string>& keys) {
  for (const auto& item : type.items) add_record_keys(item, keys);
  const Json& types = page_command_list().types;
  if (type.kind != testing::ShapeType::Kind::Name || !types.contains(type.text)) return;
  const Json& named = types.at(type.text);
  if (named.is_string()) return add_record_keys(parse_shape_type(named.get<std::string>(), type.text), keys);
  for (const auto& field : named.items()) {
    keys.insert(field.key());
    add_record_keys(parse_shape_type(field.value().get<std::string>(), field.key()), keys);
  }
}

TEST(PageCommandList, TheFuzzTargetsDictionaryAndSeedsHoldEveryCommand) {
  // Dictionary entries are quoted: "name " for a command, "\"key\": " for a key.
  std::set<std::string, std::less<>> dictionary_commands;
  std::set<std::string> dictionary_keys;
  std::istringstream dictionary(read_file(kSourceDir / "fuzz/dispatch.dict"));
  for (std::string line; std::getline(dictionary, line);) {
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
    const std::string entry = line.substr(1, line.size() - 2);
    if (entry.ends_with(' ') && entry.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == entry.size() - 1)
      dictionary_commands.insert(entry.substr(0, entry.size() - 1));
    if (entry.starts_with("\\\"") && entry.ends_with("\\\": "))
      dictionary_keys.insert(entry.substr(2, entry.size() - 6));
  }
  EXPECT_EQ(dictionary_commands, testing::kPageCommands)
      << "the commands of fuzz/dispatch.dict (left) differ from " << kListFile << "'s (right)";

  std::set<std::string> argument_keys;
  for (const auto& command : page_command_list().commands) {
    if (page_command_list().is_store_operation(command)) continue;
    for (const auto& [key, type] : command.args) {
      argument_keys.insert(key);
      add_record_keys(parse_shape_type(type, key), argument_keys);
    }
  }
  for (const auto& key : argument_keys)
    EXPECT_TRUE(dictionary_keys.contains(key)) << "fuzz/dispatch.dict has no entry \"\\\"" << key << "\\\": \"";

  // Each seed line is a command, then its arguments; a leading '!' cuts the helper off.
  std::set<std::string> seeded;
  for (const auto& seed : std::filesystem::directory_iterator(kSourceDir / "fuzz/corpus/dispatch")) {
    std::istringstream lines(read_file(seed.path()));
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with('!')) line.erase(0, 1);
      seeded.insert(line.substr(0, line.find(' ')));
    }
  }
  for (const auto& name : testing::kPageCommands)
    EXPECT_TRUE(seeded.contains(name)) << "no seed in fuzz/corpus/dispatch/ calls " << name;
}

}  // namespace
}  // namespace sorvane
