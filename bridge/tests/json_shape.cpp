/*
 * Checks Json values against types written as short texts, and records which variants of those
 * types the values have shown. A text becomes a ShapeType tree in which each part carries its
 * site, the place where it is written. ShapeChecker holds the named records and aliases, and
 * match() walks value and type together, looking names up on the way. The notes kept in shown_ are
 * worded like those showable() lists for a type, so the two sets can be compared.
 */
#include "bridge/tests/json_shape.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

namespace sorvane::testing {

namespace {

using Kind = ShapeType::Kind;

// Recursive descent, loosest binding first: alternatives() splits on the bar, suffixed() takes
// trailing bracket pairs, primary() reads a tuple, a quoted literal or a name. So string | null[]
// is a union of string and an array of null. There are no parentheses for grouping. text_ is only
// a view, so the text must outlive the parser.
class TypeParser {
 public:
  explicit TypeParser(std::string_view text) : text_(text) {}

  ShapeType parse() {
    ShapeType type = alternatives();
    skip_spaces();
    // Anything left over is an error; without this, string] would pass as string.
    if (pos_ != text_.size()) fail("unexpected `" + std::string(text_.substr(pos_)) + "`");
    return type;
  }

 private:
  ShapeType alternatives() {
    ShapeType first = suffixed();
    // A lone type is returned as it is, so a parsed Union has at least two items.
    if (!next_is('|')) return first;
    ShapeType either{Kind::Union, "", {std::move(first)}, ""};
    while (take('|')) either.items.push_back(suffixed());
    return either;
  }

  ShapeType suffixed() {
    ShapeType type = primary();
    // Spaces may stand before the pair but not inside it. Each pair wraps what came before, so
    // string[][] is an array of arrays of string.
    while (next_is('[') && text_.substr(pos_).starts_with("[]")) {
      pos_ += 2;
      type = ShapeType{Kind::Array, "", {std::move(type)}, ""};
    }
    return type;
  }

  ShapeType primary() {
    skip_spaces();
    if (take('[')) {
      // The first item is read before any comma, so an empty tuple is refused with "expected a
      // type".
      ShapeType tuple{Kind::Tuple, "", {alternatives()}, ""};
      while (take(',')) tuple.items.push_back(alternatives());
      if (!take(']')) fail("a tuple ends with ]");
      return tuple;
    }
    if (take('\'')) {
      // A literal runs to the next quote; there is no escape for a quote inside it.
      const std::size_t end = text_.find('\'', pos_);
      if (end == std::string_view::npos) fail("a literal ends with '");
      ShapeType literal{Kind::Literal, std::string(text_.substr(pos_, end - pos_)), {}, ""};
      pos_ = end + 1;
      return literal;
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) ++pos_;
    // This also catches an empty text and a missing alternative, as after the bar in "string |".
    if (pos_ == start) fail("expected a type");
    return ShapeType{Kind::Name, std::string(text_.substr(start, pos_ - start)), {}, ""};
  }

  void skip_spaces() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  bool next_is(char c) {
    skip_spaces();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  bool take(char c) {
    if (!next_is(c)) return false;
    ++pos_;
    return true;
  }
  [[noreturn]] void fail(const std::string& why) const {
    throw std::invalid_argument("type `" + std::string(text_) + "`: " + why);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

/// Names each part by where it is written: an array's element and a tuple's
/// items by their place, a union's alternatives by the union's own site.
void place(ShapeType& type, const std::string& site) {
  // For string[][] at Site.tags the three levels get Site.tags, Site.tags[] and Site.tags[][]; for
  // a tuple there, the second item gets Site.tags[1].
  type.site = site;
  for (std::size_t i = 0; i < type.items.size(); ++i) {
    if (type.kind == Kind::Array) place(type.items[i], site + "[]");
    if (type.kind == Kind::Tuple) place(type.items[i], site + "[" + std::to_string(i) + "]");
    if (type.kind == Kind::Union) place(type.items[i], site);
  }
}

/// Whether `value` is the primitive type `name`; nothing when `name` is none.
std::optional<bool> primitive_fits(std::string_view name, const Json& value) {
  if (name == "string") return value.is_string();
  if (name == "boolean") return value.is_boolean();
  // A number written as 1.0 is held as floating point and does not fit, even though it is whole.
  if (name == "integer") return value.is_number_integer();
  if (name == "null") return value.is_null();
  return std::nullopt;
}

std::string shown_value(const Json& value) {
  std::string text = value.dump();
  // 77 bytes and three dots keep the shown text at 80.
  return text.size() > 80 ? text.substr(0, 77) + "..." : text;
}

std::string joined(const std::vector<std::string>& parts, const char* between) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : between) + part;
  return out;
}

}  // namespace

ShapeType parse_shape_type(std::string_view text, const std::string& site) {
  ShapeType type = TypeParser(text).parse();
  place(type, site);
  return type;
}

std::string to_string(const ShapeType& type) {
  std::vector<std::string> items;
  for (const auto& item : type.items) items.push_back(to_string(item));
  switch (type.kind) {
    case Kind::Name: return type.text;
    case Kind::Literal: return "'" + type.text + "'";
    // In a parsed type the element is never a union, as the grammar has no grouping, so the text
    // needs no parentheses to parse back the same.
    case Kind::Array: return items.front() + "[]";
    case Kind::Tuple: return "[" + joined(items, ", ") + "]";
    case Kind::Union: return joined(items, " | ");
  }
  return "";
}

// An object defines a record and a string an alias. A trailing ? marks a field as optional and is
// cut from its name: the key note? in Site gives the field note with the site Site.note.
ShapeChecker::ShapeChecker(const Json& types) {
  for (const auto& type : types.items()) {
    const std::string& name = type.key();
    const Json& definition = type.value();
    Named named;
    if (definition.is_object()) {
      named.is_record = true;
      for (const auto& field : definition.items()) {
        const std::string& key = field.key();
        const Json& text = field.value();
        const bool optional = key.ends_with('?');
        const std::string bare = optional ? key.substr(0, key.size() - 1) : key;
        named.fields.push_back({bare, optional, parse_shape_type(text.get<std::string>(), name + "." + bare)});
      }
    } else if (definition.is_string()) {
      named.alias = parse_shape_type(definition.get<std::string>(), name);
    } else {
      throw std::invalid_argument("type " + name + " is neither a record nor a type's text");
    }
    named_.emplace(name, std::move(named));
  }
}

// The first pass only looks for problems. The second runs when there are none and notes the
// variants in shown_, so a value that fails leaves no trace there.
std::vector<std::string> ShapeChecker::check(const Json& value, const ShapeType& type, const std::string& where) {
  std::vector<std::string> problems;
  match(value, type, where, problems, false);
  if (problems.empty()) match(value, type, where, problems, true);
  return problems;
}

// Nothing is written to shown_ while keep is false. where follows the value, as in x.sites[2], and
// is used in problems; type.site follows the type's text and is the same for each element, so
// notes from different elements fall together.
void ShapeChecker::match(const Json& value, const ShapeType& type, const std::string& where,
                         std::vector<std::string>& problems, bool keep) {
  const auto problem = [&](const std::string& what) { problems.push_back(where + ": " + what); };
  switch (type.kind) {
    case Kind::Literal:
      if (!value.is_string() || value.get<std::string>() != type.text)
        problem(shown_value(value) + " is not " + to_string(type));
      return;
    case Kind::Array:
      if (!value.is_array()) return problem(shown_value(value) + " is not an array");
      if (keep && !value.empty()) shown_.insert(type.site + ": a filled array");
      for (std::size_t i = 0; i < value.size(); ++i)
        match(value[i], type.items.front(), where + "[" + std::to_string(i) + "]", problems, keep);
      return;
    case Kind::Tuple:
      if (!value.is_array() || value.size() != type.items.size())
        return problem(shown_value(value) + " is not " + to_string(type));
      for (std::size_t i = 0; i < value.size(); ++i)
        match(value[i], type.items[i], where + "[" + std::to_string(i) + "]", problems, keep);
      return;
    case Kind::Union:
      // Alternatives are tried in order, and only the first that fits is noted. For null against
      // string | null, the string trial fails, then null fits and is recorded. Problems from a
      // trial are dropped, because failing one alternative is no error in itself.
      for (const auto& alternative : type.items) {
        std::vector<std::string> trial;
        match(value, alternative, where, trial, false);
        if (!trial.empty()) continue;
        if (keep) {
          shown_.insert(type.site + ": " + to_string(alternative));
          match(value, alternative, where, problems, true);
        }
        return;
      }
      return problem(shown_value(value) + " is none of " + to_string(type));
    case Kind::Name: break;
  }
  const std::string& name = type.text;
  // any and the primitive names are settled before the lookup, so a named type with such a name
  // would not be used.
  if (name == "any") return;
  if (const auto fits = primitive_fits(name, value)) {
    if (!*fits) problem(shown_value(value) + " is not " + name);
    return;
  }
  auto found = named_.find(name);
  if (found == named_.end()) return problem("the list has no type " + name);
  if (!found->second.is_record) return match(value, found->second.alias, where, problems, keep);
  match_record(value, name, found->second, where, problems, keep);
}

// Undeclared keys, missing required keys and a wrong key order are reported first; then the
// declared fields that are present are matched by type. One call can therefore report several
// problems of the same object.
void ShapeChecker::match_record(const Json& value, const std::string& name, const Named& record,
                                const std::string& where, std::vector<std::string>& problems, bool keep) {
  const auto problem = [&](const std::string& what) { problems.push_back(where + ": " + what); };
  if (!value.is_object()) return problem(shown_value(value) + " is not a " + name + " object");
  const auto declared = [&](const std::string& key) {
    return std::any_of(record.fields.begin(), record.fields.end(), [&](const Field& f) { return f.key == key; });
  };
  std::vector<std::string> written;
  for (const auto& item : value.items()) {
    if (declared(item.key()))
      written.push_back(item.key());
    else
      problem("key `" + item.key() + "` is not one of " + name + "'s");
  }
  // The present keys in declared order, to compare with written. For fields a, b?, c and the value
  // {c, a}, written is c, a and listed is a, c, which is a problem; the missing b does not disturb
  // the comparison.
  std::vector<std::string> listed;
  for (const auto& field : record.fields) {
    const bool present = value.contains(field.key);
    if (present) listed.push_back(field.key);
    if (!present && !field.optional) problem("no key `" + field.key + "` of " + name);
    // Presence and absence of an optional field are two separate variants, each needing a value to
    // show it.
    if (field.optional && keep) shown_.insert(name + "." + field.key + "?: " + (present ? "present" : "missing"));
  }
  if (written != listed)
    problem("keys in the order " + joined(written, ", ") + "; the list has " + name + "'s as " + joined(listed, ", "));
  for (const auto& field : record.fields) {
    if (value.contains(field.key)) match(value[field.key], field.type, where + "." + field.key, problems, keep);
  }
}

std::set<std::string> ShapeChecker::showable(const ShapeType& type) const {
  std::set<std::string> out;
  std::set<std::string> visited;
  collect(type, out, visited);
  return out;
}

// Unlike match(), this goes into each alternative of a union, since a value could take any of
// them. visited holds the type names already entered, which stops a type that refers to itself
// from recursing without end. The wording of the notes must stay the same as in match() and
// match_record().
void ShapeChecker::collect(const ShapeType& type, std::set<std::string>& out, std::set<std::string>& visited) const {
  if (type.kind == Kind::Array) out.insert(type.site + ": a filled array");
  if (type.kind == Kind::Union) {
    for (const auto& alternative : type.items) out.insert(type.site + ": " + to_string(alternative));
  }
  for (const auto& item : type.items) collect(item, out, visited);
  if (type.kind != Kind::Name || !visited.insert(type.text).second) return;
  auto found = named_.find(type.text);
  // Primitives and any usually end here, as they have no definition to go into.
  if (found == named_.end()) return;
  const Named& named = found->second;
  if (!named.is_record) return collect(named.alias, out, visited);
  for (const auto& field : named.fields) {
    if (field.optional) {
      out.insert(type.text + "." + field.key + "?: present");
      out.insert(type.text + "." + field.key + "?: missing");
    }
    collect(field.type, out, visited);
  }
}

}  // namespace sorvane::testing
