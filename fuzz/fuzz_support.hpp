#pragma once
// Shared by the fuzz targets: one scratch directory per process, emptied for
// every input, and invariant checks that stop the fuzzer with a message.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/temp_dir.hpp"

namespace sorvane::fuzz {

/// Aborts (a crash libFuzzer reports, with the input saved) when `holds` is false.
inline void check(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

/// A directory under $TMPDIR for the whole run, removed at exit; clear()
/// empties it between inputs.
class ScratchDir : public test_support::TempDir {
 public:
  ScratchDir() : TempDir("sorvane-fuzz") {}
};

/// Equal as JSON values, ignoring the order of object members (the file's maps
/// carry no order) but not the order of array elements.
template <typename A, typename B>
bool same_json(const A& a, const B& b) {
  return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

}  // namespace sorvane::fuzz
