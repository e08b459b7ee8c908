/*
 * Decodes the JSON arguments of one page call through a getter for each kind of value. A getter
 * looks up its key, with `required` or `present`, and passes the value to a type check that the
 * required and the nullable form share. Failures end in `fail`, which throws, so a getter that
 * returns has a good value. The arguments are held by reference and must outlive the object.
 */
#include "bridge/arguments.hpp"

#include <limits>

namespace sorvane {

namespace {

constexpr const char* kMinutes = "an integer from 0 to 4294967295";

// Scalars are shown with their value, arrays and objects by kind only, which keeps the message
// short.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    default: return "map";
  }
}

std::string mismatch(const Json& value, const char* expected) {
  return "invalid type: " + describe(value) + ", expected " + expected;
}

// Only absence gives nothing; a value of the wrong type still fails inside `decode`.
template <typename T, typename Decode>
std::optional<T> if_present(const Json* value, Decode decode) {
  return value ? std::optional<T>(decode(*value)) : std::nullopt;
}

}  // namespace

std::string Arguments::text(const char* key) const { return text_value(key, required(key)); }

std::optional<std::string> Arguments::text_or_null(const char* key) const {
  return if_present<std::string>(present(key), [&](const Json& value) { return text_value(key, value); });
}

bool Arguments::boolean(const char* key) const {
  // A null is returned here as a value, so it fails as a wrong type, not as a missing key.
  const Json& value = required(key);
  if (!value.is_boolean()) fail(key, mismatch(value, "a boolean"));
  return value.get<bool>();
}

std::uint32_t Arguments::minutes(const char* key) const { return minutes_value(key, required(key)); }

std::optional<std::uint32_t> Arguments::minutes_or_null(const char* key) const {
  return if_present<std::uint32_t>(present(key), [&](const Json& value) { return minutes_value(key, value); });
}

Schedule Arguments::schedule(const char* key) const { return schedule_value(key, required(key)); }

std::optional<Schedule> Arguments::schedule_or_null(const char* key) const {
  return if_present<Schedule>(present(key), [&](const Json& value) { return schedule_value(key, value); });
}

void Arguments::fail(const char* key, const std::string& reason) const {
  throw ArgumentError{"invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason};
}

const Json* Arguments::present(const char* key) const {
  // Arguments that are not an object count as having no keys.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() || it->is_null() ? nullptr : &*it;
}

const Json& Arguments::required(const char* key) const {
  if (args_.is_object()) {
    if (auto it = args_.find(key); it != args_.end()) return *it;
  }
  // For a missing `id` the page reads: invalid args `id` for command `remove_block_group`: command
  // remove_block_group missing required key id.
  fail(key, "command " + command_ + " missing required key " + key);
}

std::string Arguments::text_value(const char* key, const Json& value) const {
  if (!value.is_string()) fail(key, mismatch(value, "a string"));
  return value.get<std::string>();
}

std::uint32_t Arguments::minutes_value(const char* key, const Json& value) const {
  // True for signed and unsigned integers alike; 5.0 is a floating point number and fails.
  if (!value.is_number_integer()) fail(key, mismatch(value, kMinutes));
  // 4294967295 is accepted; -1 and 4294967296 both reach the range error below.
  if (value.is_number_unsigned() || value.get<std::int64_t>() >= 0) {
    const auto number = value.get<std::uint64_t>();
    if (number <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(number);
  }
  fail(key, "invalid value: " + describe(value) + ", expected " + kMinutes);
}

Schedule Arguments::schedule_value(const char* key, const Json& value) const {
  if (!value.is_object()) fail(key, mismatch(value, "a schedule"));
  // Turns a format error into an argument error, so the answer names the key and the command.
  try {
    return schedule_from_json(value);
  } catch (const FormatError& error) {
    fail(key, std::string("invalid schedule: ") + error.what());
  }
}

}  // namespace sorvane
