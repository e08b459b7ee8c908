#pragma once
// The page's key-value store: one JSON object per store file in the data
// directory, held in memory, written to disk only when the page saves it.
// GTK-free; the channel calls it on the main thread for "plugin:store|OP".

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/dispatcher.hpp"

namespace sorvane {

inline constexpr std::string_view kStoreCommandPrefix = "plugin:store|";

class KeyValueStores {
 public:
  explicit KeyValueStores(std::filesystem::path dir) : dir_(std::move(dir)) {}

  /// Runs the store operation `op` ("load", "get", "set", "save", ...) with the
  /// call's arguments ({path, key, value}). Nothing when `op` is not one.
  std::optional<Answer> run(std::string_view op, const Json& args);

  /// A store path is a plain file name: no directory part, not "." or "..".
  static bool is_plain_file_name(std::string_view name);

 private:
  struct Store {
    Json entries = Json::object();
    // False when the file on disk could not be read nor moved aside: saving
    // would destroy it, so saves are refused.
    bool may_save = true;
  };

  Store read_from_disk(const std::string& name) const;
  Store& open(const std::string& name);
  Answer save(const std::string& name);

  std::filesystem::path dir_;
  std::map<std::string, Store> open_;
};

}  // namespace sorvane
