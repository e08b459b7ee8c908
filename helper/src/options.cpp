/*
 * Turns argv into an Options value, or into an error text without one. The first argument picks
 * the command, then parse_options() walks the rest as flag and value pairs, accepting some flags
 * for run alone. A flag left out keeps its default from Options, and a repeated one takes its last
 * value.
 */
#include "options.hpp"

#include <charconv>
#include <string_view>

namespace sorvane::helper {
namespace {

// from_chars must consume the whole text, so "500ms" and "+5" fail, as does a number too large for
// the type. On failure out keeps its old value.
template <typename Number>
bool parse_number(std::string_view text, Number min, Number max, Number& out) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
  out = value;
  return true;
}

}  // namespace

ParsedOptions parse_options(int argc, const char* const* argv) {
  if (argc < 2) return {std::nullopt, "no command given"};
  Options options;
  const std::string_view command = argv[1];
  if (command == "--version" || command == "version") {
    options.command = "version";
    return {options, {}};
  }
  if (command == "listen") {
    if (argc > 2) return {std::nullopt, "listen takes no options"};
    options.command = "listen";
    return {options, {}};
  }
  if (command != "run" && command != "remove-section") return {std::nullopt, "unknown command " + std::string(command)};
  options.command = std::string(command);
  const bool run = command == "run";
  for (int i = 2; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (run && flag == "--no-listener") {
      options.listener = false;
      continue;
    }
    // Checked before the flag's name is looked at: a lone "--bogus" after run is reported as
    // needing a value, not as unknown.
    if (i + 1 >= argc) return {std::nullopt, std::string(flag) + " needs a value"};
    // The next argument is taken as it stands, even when it starts with "--".
    const std::string_view value = argv[++i];
    bool good = !value.empty();
    if (flag == "--hosts") {
      options.hosts = value;
    } else if (run && flag == "--socket") {
      options.socket = value;
    } else if (flag == "--policy-root") {
      options.policy_root = value;
    } else if (flag == "--state-dir") {
      options.state_dir = value;
    } else if (run && flag == "--log") {
      options.log = value;
    } else if (run && flag == "--allowed-users") {
      options.allowed_users = value;
    } else if (run && flag == "--client-timeout-ms") {
      good = parse_number<int>(value, 1, 3'600'000, options.client_timeout_ms);
    } else {
      return {std::nullopt, "unknown option " + std::string(flag)};
    }
    if (!good) return {std::nullopt, "bad value for " + std::string(flag) + ": " + std::string(value)};
  }
  return {options, {}};
}

}  // namespace sorvane::helper
