// Fuzzes the load of blocker.json: the input is the file's content. After the
// load the built-in group exists, every site has a group, stale usage and
// extra time is gone, an unusable file is set aside byte for byte, and a save
// reads back to the same state without another write.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "blocker/json_text.hpp"
#include "blocker/records.hpp"
#include "blocker/store.hpp"
#include "fuzz/fuzz_support.hpp"
#include "test_support/fakes.hpp"

namespace {

using sorvane::BlockerStore;
using sorvane::Json;
using sorvane::fuzz::check;

/// What load_store should make of `bytes`: usable when it parses as a blocker state.
bool usable_state_file(std::string_view bytes) {
  const auto json = sorvane::parse_json_document(bytes);
  if (!json) return false;
  try {
    sorvane::persisted_state_from_json(*json);
    return true;
  } catch (const Json::exception&) {
    return false;
  } catch (const sorvane::FormatError&) {
    return false;
  }
}

void check_loaded_state(const BlockerStore& store, const sorvane::Clock& clock) {
  check(store.file_path.has_value(), "the store keeps its file");
  check(store.find_group(sorvane::kAlwaysBlockedId) != nullptr, "the built-in group exists");
  check(std::all_of(store.sites.begin(), store.sites.end(), [](const auto& site) { return site.group_id.has_value(); }),
        "every site has a group");
  check(store.daily_used_date == clock.local_now().date, "the usage day is today");
  for (const auto& [id, seconds] : store.daily_used_seconds)
    check(store.find_group(id) != nullptr, "usage belongs to an existing group");
  for (const auto& [id, until] : store.group_extra_time) {
    check(store.find_group(id) != nullptr, "extra time belongs to an existing group");
    check(until > clock.utc_now(), "kept extra time has not run out");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const sorvane::fuzz::ScratchDir dir;
  static const sorvane::test_support::FakeClock clock;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  dir.clear();
  dir.write(sorvane::kStateFileName, bytes);

  BlockerStore store = sorvane::load_store(dir.path(), clock);
  check_loaded_state(store, clock);

  const auto set_aside = dir.files_starting_with(std::string(sorvane::kStateFileName) + ".");
  if (usable_state_file(bytes)) {
    check(set_aside.empty(), "a usable file is not set aside");
  } else {
    check(set_aside.size() == 1, "an unusable file is set aside");
    check(dir.read(set_aside.front()) == bytes, "the set-aside file keeps every byte");
  }

  // Saved and loaded again, the state is the same and needs no new write.
  sorvane::save_store(store);
  const std::string saved = dir.read(sorvane::kStateFileName);
  const BlockerStore reloaded = sorvane::load_store(dir.path(), clock);
  check(dir.read(sorvane::kStateFileName) == saved, "loading a saved file does not rewrite it");
  check(sorvane::fuzz::same_json(to_json(persisted_state(reloaded)), to_json(persisted_state(store))),
        "the save reads back to the same state");
  return 0;
}
