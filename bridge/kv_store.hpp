#pragma once
// The page's key-value store: one JSON object per store file in the data
// directory, held in memory, written to disk only when the page saves it.
// GTK-free; the channel calls it on the main thread for "plugin:store|OP".

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "blocker/clock.hpp"
#include "bridge/answer.hpp"

namespace sorvane {

class Arguments;

inline constexpr std::string_view kStoreCommandPrefix = "plugin:store|";

class KeyValueStores {
 public:
  /// `clock` dates the files set aside; it must outlive the stores.
  KeyValueStores(std::filesystem::path dir, const Clock& clock) : dir_(std::move(dir)), clock_(clock) {}
  /// Writes once more each store whose last save failed (a full or read-only
  /// disk meanwhile), so that only a disk that never comes back loses it.
  ~KeyValueStores();
  KeyValueStores(const KeyValueStores&) = delete;
  KeyValueStores& operator=(const KeyValueStores&) = delete;

  /// Runs the store operation `op` ("load", "get", "set", "save", ...) with the
  /// call's arguments ({path, key, value}). Nothing when `op` is not one.
  std::optional<Answer> run(std::string_view op, const Json& args);

  /// A store path is a plain file name: no directory part, not "." or "..".
  static bool is_plain_file_name(std::string_view name);

  /// Store files sit beside the program's own files (blocker.json, the
  /// instance lock, temporary and set-aside files, the web view's data), so a
  /// store name is a short "<name>.json" of letters, digits, '-', '_' and '.',
  /// beginning with a letter or digit, that no program file can have.
  static bool is_store_name(std::string_view name);

  static constexpr std::size_t kMaxNameLength = 128;      // bytes, ".json" included
  static constexpr std::size_t kMaxKeyLength = 1024;      // bytes
  static constexpr std::size_t kMaxValueDepth = 64;       // nested arrays and objects
  static constexpr std::size_t kMaxStoreSize = 4u << 20;  // bytes of compact JSON per store

 private:
  struct Store {
    Json entries = Json::object();
    // False when the file on disk could not be read nor moved aside: saving
    // would destroy it, so saves are refused.
    bool may_save = true;
    bool save_failed = false;  // the page asked for a save that did not reach the disk
  };

  Store read_from_disk(const std::string& name) const;
  Store& open(const std::string& name);
  Answer save(const std::string& name);
  Answer run_known(std::string_view op, const Arguments& args);

  std::filesystem::path dir_;
  const Clock& clock_;
  std::map<std::string, Store> open_;
};

}  // namespace sorvane
