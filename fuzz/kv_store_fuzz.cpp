// Fuzzes the load of one of the page's key-value store files: the input is the
// file's content. A JSON object loads as the store's entries and saves back to
// the same object; anything else is set aside byte for byte and the store
// starts empty. No answer ever fails to serialise for the page.

#include <cstddef>
#include <cstdint>
#include <string>

#include "blocker/clock.hpp"
#include "blocker/json_text.hpp"
#include "bridge/kv_store.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

using sorvane::Answer;
using sorvane::Json;
using sorvane::fuzz::check;

constexpr const char* kStoreFile = "settings.json";

Answer run(sorvane::KeyValueStores& stores, std::string_view op, Json args) {
  args["path"] = kStoreFile;
  const auto answer = stores.run(op, args);
  check(answer.has_value(), "every store operation is handled");
  (void)answer->value.dump();  // the page gets it as JSON text; throws on bad UTF-8
  return *answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const sorvane::fuzz::ScratchDir dir;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  dir.clear();
  dir.write(kStoreFile, bytes);

  const auto file = sorvane::parse_json_document(bytes);
  const Json expected = file && file->is_object() ? *file : Json::object();

  static const sorvane::SystemClock clock;
  sorvane::KeyValueStores stores(dir.path(), clock);
  check(run(stores, "load", Json::object()).ok, "load succeeds");
  const Answer length = run(stores, "length", Json::object());
  check(length.ok && length.value == expected.size(), "length counts the file's entries");
  for (const Answer& listing : {run(stores, "keys", Json::object()), run(stores, "entries", Json::object())})
    check(listing.ok && listing.value.size() == expected.size(), "keys and entries list every entry");
  for (const auto& [key, value] : expected.items()) {
    const Answer got = run(stores, "get", {{"key", key}});
    check(got.ok && got.value == value, "get gives the file's value");
  }

  const auto set_aside = dir.files_starting_with(std::string(kStoreFile) + ".");
  if (file && file->is_object()) {
    check(set_aside.empty(), "a readable store file stays in place");
  } else {
    check(set_aside.size() == 1, "an unreadable store file is set aside");
    check(dir.read(set_aside.front()) == bytes, "the set-aside file keeps every byte");
  }

  check(run(stores, "save", Json::object()).ok, "save succeeds");
  check(sorvane::fuzz::same_json(Json::parse(dir.read(kStoreFile)), expected), "the saved file holds the same entries");
  check(run(stores, "reload", Json::object()).ok, "reload succeeds");
  const Answer reloaded = run(stores, "length", Json::object());
  check(reloaded.ok && reloaded.value == expected.size(), "reloading the saved file gives the same entries");
  return 0;
}
