#include "bridge/kv_store.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "blocker/store.hpp"
#include "blocker/atomic_file.hpp"
#include "blocker/json_text.hpp"

namespace sorvane {
namespace {

Answer ok(Json value = nullptr) { return {true, std::move(value)}; }
Answer fail(std::string text) { return {false, Json(std::move(text))}; }

// Same shape as the dispatcher's decoding failures, so the page sees one form.
std::string invalid_arg(std::string_view op, std::string_view key, std::string_view reason) {
  std::string command = std::string(kStoreCommandPrefix) + std::string(op);
  return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + std::string(reason);
}

std::string missing_key(std::string_view op, std::string_view key) {
  return "command " + std::string(kStoreCommandPrefix) + std::string(op) + " missing required key " + std::string(key);
}

struct TextArg {
  std::string value;
  std::optional<std::string> error;
};

// Reads args[key] as a string, or explains why it cannot.
TextArg text_arg(std::string_view op, const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key)) return {{}, invalid_arg(op, key, missing_key(op, key))};
  const Json& value = args[key];
  if (!value.is_string()) return {{}, invalid_arg(op, key, "expected a string, found " + std::string(value.type_name()))};
  return {value.get<std::string>(), std::nullopt};
}

}  // namespace

bool KeyValueStores::is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

KeyValueStores::Store KeyValueStores::read_from_disk(const std::string& name) const {
  std::filesystem::path file = dir_ / name;
  std::error_code error;
  if (!std::filesystem::exists(file, error) && !error) return {};
  std::ifstream in(file, std::ios::binary);
  // There but unreadable (permissions, ...): move it away before anything can overwrite it.
  if (!in) return Store{Json::object(), set_aside(file, SystemClock().utc_now()).has_value()};
  std::stringstream text;
  text << in.rdbuf();
  std::optional<Json> parsed = parse_json_document(text.str());
  if (parsed && parsed->is_object()) return Store{std::move(*parsed), true};
  in.close();
  return Store{Json::object(), set_aside(file, SystemClock().utc_now()).has_value()};
}

KeyValueStores::Store& KeyValueStores::open(const std::string& name) {
  auto found = open_.find(name);
  if (found != open_.end()) return found->second;
  return open_.emplace(name, read_from_disk(name)).first->second;
}

Answer KeyValueStores::save(const std::string& name) {
  Store& store = open(name);
  if (!store.may_save) return fail("store `" + name + "` could not be read and was kept as it is; not overwriting it");
  if (auto failure = write_file_atomically(dir_ / name, store.entries.dump(2, ' ', false, Json::error_handler_t::replace) + "\n")) {
    return fail("cannot save store `" + name + "`: " + *failure);
  }
  return ok();
}

std::optional<Answer> KeyValueStores::run(std::string_view op, const Json& args) {
  static const std::vector<std::string_view> known = {"load", "get_store", "set",  "get",   "has",    "delete", "clear",
                                                      "reset", "keys",     "values", "entries", "length", "reload", "save"};
  if (std::find(known.begin(), known.end(), op) == known.end()) return std::nullopt;

  auto path = text_arg(op, args, "path");
  if (path.error) return fail(*path.error);
  const std::string& name = path.value;
  if (!is_plain_file_name(name)) return fail(invalid_arg(op, "path", "a store path must be a plain file name, got \"" + name + "\""));
  // The core keeps its state beside the stores; a store must never read or replace it.
  if (name == kStateFileName) return fail(invalid_arg(op, "path", name + " is the blocker's own file, not a store"));

  if (op == "get_store") return ok(open_.contains(name) ? Json(name) : Json(nullptr));
  if (op == "reload") {
    open_.erase(name);
    open(name);
    return ok();
  }
  if (op == "save") return save(name);

  Json& entries = open(name).entries;
  if (op == "load") return ok();
  if (op == "clear" || op == "reset") {  // a store has no defaults, so reset empties it too
    entries = Json::object();
    return ok();
  }
  if (op == "length") return ok(entries.size());
  if (op == "keys" || op == "values" || op == "entries") {
    Json list = Json::array();
    for (auto& [key, value] : entries.items()) {
      if (op == "keys") list.push_back(key);
      else if (op == "values") list.push_back(value);
      else list.push_back(Json::array({key, value}));
    }
    return ok(std::move(list));
  }

  auto key_arg = text_arg(op, args, "key");
  if (key_arg.error) return fail(*key_arg.error);
  const std::string& key = key_arg.value;
  if (op == "get") return ok(entries.contains(key) ? entries[key] : Json(nullptr));
  if (op == "has") return ok(entries.contains(key));
  if (op == "delete") return ok(entries.erase(key) > 0);
  // set
  if (!args.contains("value")) return fail(invalid_arg(op, "value", missing_key(op, "value")));
  entries[key] = args["value"];
  return ok();
}

}  // namespace sorvane
