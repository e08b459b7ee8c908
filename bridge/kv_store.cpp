/*
 * Carries out the page's store calls on JSON objects held in memory, one per file, and turns a
 * refused argument into an error answer. A call enters at run, which filters unknown operations;
 * run_known then checks the path before a store is opened and works on its entries. A file is read
 * on first use and kept in open_, so later calls see memory, not the disk, until a reload. Changes
 * reach the disk only through save, which the destructor repeats for stores whose last save
 * failed.
 */
#include "bridge/kv_store.hpp"

#include <algorithm>
#include <vector>

#include "blocker/atomic_file.hpp"
#include "blocker/data_file.hpp"
#include "blocker/store.hpp"
#include "bridge/arguments.hpp"

namespace sorvane {
namespace {

Answer ok(Json value = nullptr) { return {true, std::move(value)}; }
Answer fail(std::string text) { return {false, Json(std::move(text))}; }

}  // namespace

bool KeyValueStores::is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the set; measured as a C string, the literal would end
  // before it and a name with an embedded NUL would pass.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool KeyValueStores::is_store_name(std::string_view name) {
  constexpr std::string_view suffix = ".json";
  // The name must be longer than the suffix, so ".json" alone is refused and "a.json" is the
  // shortest name; front() below therefore never sees an empty one.
  if (name.size() <= suffix.size() || name.size() > kMaxNameLength || !name.ends_with(suffix)) return false;
  const auto is_alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!is_alnum(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return is_alnum(c) || c == '-' || c == '_' || c == '.'; });
}

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Counts nested arrays and objects only: 5 gives 0, [] gives 1 and {"a":[1]} gives 2.
std::size_t depth_of(const Json& value) {
  // Iterative, so that a deep value cannot exhaust the stack while measured.
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    // Copied out, not bound by reference, because pop_back destroys the element.
    auto [item, depth] = pending.back();
    pending.pop_back();
    if (!item->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const Json& child : *item) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

KeyValueStores::Store KeyValueStores::read_from_disk(const std::string& name) const {
  DataFile<Json> file = read_data_file<Json>(
      dir_ / name, clock_, [](const Json& json) { return json.is_object() ? std::optional(json) : std::nullopt; });
  // Without usable content the store starts empty, and the writable flag decides whether save may
  // later replace the file.
  return Store{std::move(file.content).value_or(Json::object()), file.writable};
}

KeyValueStores::Store& KeyValueStores::open(const std::string& name) {
  auto found = open_.find(name);
  if (found != open_.end()) return found->second;
  // Inserting into a std::map leaves references to other stores valid; only a reload of the same
  // name ends this one.
  return open_.emplace(name, read_from_disk(name)).first->second;
}

Answer KeyValueStores::save(const std::string& name) {
  Store& store = open(name);
  if (!store.may_save) return fail("store `" + name + "` could not be read and was kept as it is; not overwriting it");
  auto failure =
      write_file_atomically(dir_ / name, store.entries.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  // Set on success too, so that a later good save clears the mark and the destructor does not
  // write again.
  store.save_failed = failure.has_value();
  if (failure) return fail("cannot save store `" + name + "`: " + *failure);
  return ok();
}

KeyValueStores::~KeyValueStores() {
  // Each name is already in open_, so save adds nothing to the map during this loop.
  for (const auto& [name, store] : open_)
    if (store.save_failed) save(name);
}

std::optional<Answer> KeyValueStores::run(std::string_view op, const Json& args) {
  static const std::vector<std::string_view> known = {"load",    "get_store", "set",    "get",  "has",
                                                      "delete",  "clear",     "reset",  "keys", "values",
                                                      "entries", "length",    "reload", "save"};
  // No answer, rather than an error, lets the router give its own unknown-command reply.
  if (std::find(known.begin(), known.end(), op) == known.end()) return std::nullopt;

  try {
    return run_known(op, Arguments(std::string(kStoreCommandPrefix) + std::string(op), args));
  } catch (const ArgumentError& failure) {
    return fail(failure.text);
  }
}

Answer KeyValueStores::run_known(std::string_view op, const Arguments& args) {
  const std::string name = args.text("path");
  if (!is_plain_file_name(name)) args.fail("path", "a store path must be a plain file name, got \"" + name + "\"");
  // The core keeps its state beside the stores; a store must never read or replace it.
  if (same_ignoring_case(name, kStateFileName)) args.fail("path", name + " is the blocker's own file, not a store");
  if (!is_store_name(name)) {
    args.fail("path", "a store name is at most " + std::to_string(kMaxNameLength) +
                          " letters, digits, '-', '_' or '.', begins with a letter or digit and ends in \".json\"");
  }

  // Answered before open, so asking does not load the store.
  if (op == "get_store") return ok(open_.contains(name) ? Json(name) : Json(nullptr));
  if (op == "reload") {
    // Dropping the entry discards unsaved changes and the failed-save mark, and makes open read
    // the file again.
    open_.erase(name);
    open(name);
    return ok();
  }
  if (op == "save") return save(name);

  // Every operation from here on opens the store, which is all that "load" needs.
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
      if (op == "keys")
        list.push_back(key);
      else if (op == "values")
        list.push_back(value);
      else
        list.push_back(Json::array({key, value}));
    }
    return ok(std::move(list));
  }

  const std::string key = args.text("key");
  // The contains check keeps [] from inserting a null for a missing key. A stored null and a
  // missing key both answer null; "has" tells them apart.
  if (op == "get") return ok(entries.contains(key) ? entries[key] : Json(nullptr));
  if (op == "has") return ok(entries.contains(key));
  if (op == "delete") return ok(entries.erase(key) > 0);
  // set
  if (key.size() > kMaxKeyLength)
    args.fail("key", "a store key is at most " + std::to_string(kMaxKeyLength) + " bytes long");
  const Json& value = args.value("value");
  if (depth_of(value) > kMaxValueDepth) {
    args.fail("value", "a store value nests at most " + std::to_string(kMaxValueDepth) + " arrays or objects deep");
  }
  // The change is tried on a copy, so a value that takes the store over its limit leaves the
  // entries as they were.
  Json changed = entries;
  changed[key] = value;
  if (changed.dump(-1, ' ', false, Json::error_handler_t::replace).size() > kMaxStoreSize) {
    args.fail("value", "a store holds at most " + std::to_string(kMaxStoreSize / (1u << 20)) + " MiB of JSON");
  }
  entries = std::move(changed);
  return ok();
}

}  // namespace sorvane
