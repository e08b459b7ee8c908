#pragma once
// The types of bridge/page_commands.json and a check of JSON values against
// them. A type is written as in the list: string, boolean, integer, null, any,
// a named type, 'text', T[], [A, B] or A | B; a named type is a record (an
// object of keys, those ending in ? optional) or another type's text.
//
// The check also keeps what the values it was given have shown: each
// alternative of each union, each array holding something, each optional key
// both present and missing. What no value has shown is not known to be right.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "blocker/app_error.hpp"

namespace sorvane::testing {

struct ShapeType {
  enum class Kind { Name, Literal, Array, Tuple, Union };
  Kind kind = Kind::Name;
  std::string text;              // the name, or the literal's value
  std::vector<ShapeType> items;  // the array's element, the tuple's elements, the union's alternatives
  std::string site;              // where it is written ("BlockGroup.schedule", "result of get_autostart")
};

/// Parses a type of the list; throws std::invalid_argument on anything else.
ShapeType parse_shape_type(std::string_view text, const std::string& site);

/// The type written back as the list writes it.
std::string to_string(const ShapeType& type);

class ShapeChecker {
 public:
  /// `types` is the list's "types" object; throws std::invalid_argument when
  /// one of them cannot be parsed.
  explicit ShapeChecker(const Json& types);

  /// The problems of `value` as a `type`, each starting with `where`; what the
  /// value showed is kept when there is none.
  std::vector<std::string> check(const Json& value, const ShapeType& type, const std::string& where);

  /// Every alternative, filled array and optional key (present and missing)
  /// that values of `type` can show.
  std::set<std::string> showable(const ShapeType& type) const;
  const std::set<std::string>& shown() const { return shown_; }

 private:
  struct Field {
    std::string key;
    bool optional = false;
    ShapeType type;
  };
  struct Named {
    bool is_record = false;
    std::vector<Field> fields;  // a record's, in order
    ShapeType alias;            // any other
  };

  void match(const Json& value, const ShapeType& type, const std::string& where, std::vector<std::string>& problems,
             bool keep);
  void match_record(const Json& value, const std::string& name, const Named& record, const std::string& where,
                    std::vector<std::string>& problems, bool keep);
  void collect(const ShapeType& type, std::set<std::string>& out, std::set<std::string>& visited) const;

  std::map<std::string, Named, std::less<>> named_;
  std::set<std::string> shown_;
};

}  // namespace sorvane::testing
