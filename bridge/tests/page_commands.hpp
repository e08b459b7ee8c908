#pragma once
// The page's commands as bridge/page_commands.json lists them, the one list
// that the command table, the key-value store, the page and the fuzz target
// are held to.

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "blocker/app_error.hpp"
#include "bridge/kv_store.hpp"
#include "bridge/page_commands_json.hpp"

namespace sorvane::testing {

struct ListedCommand {
  std::string name;
  std::vector<std::pair<std::string, std::string>> args;  // key and type, in decoding order
  std::string result;
};

struct PageCommandList {
  Json types;
  std::vector<ListedCommand> commands;  // dispatcher commands and store operations, as listed
  std::set<std::string> events;

  bool is_store_operation(const ListedCommand& command) const { return command.name.starts_with(kStoreCommandPrefix); }
};

inline PageCommandList read_page_command_list() {
  const Json list = Json::parse(kPageCommandListJson);
  PageCommandList out{list.at("types"), {}, {}};
  for (const auto& command : list.at("commands").items()) {
    ListedCommand listed{command.key(), {}, command.value().at("result").get<std::string>()};
    for (const auto& arg : command.value().at("args").items())
      listed.args.emplace_back(arg.key(), arg.value().get<std::string>());
    out.commands.push_back(std::move(listed));
  }
  for (const auto& event : list.at("events").items()) out.events.insert(event.key());
  return out;
}

inline const PageCommandList& page_command_list() {
  static const PageCommandList list = read_page_command_list();
  return list;
}

/// The names the dispatcher's table holds: every listed command but the store's.
inline std::set<std::string, std::less<>> dispatcher_command_names() {
  std::set<std::string, std::less<>> names;
  for (const auto& command : page_command_list().commands)
    if (!page_command_list().is_store_operation(command)) names.insert(command.name);
  return names;
}

inline const std::set<std::string, std::less<>> kPageCommands = dispatcher_command_names();

}  // namespace sorvane::testing
