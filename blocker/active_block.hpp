#pragma once
// One domain blocked now, with the group that blocks it and why: what the
// browser's block page shows.

#include <optional>
#include <string>

namespace sorvane {

/// Why a domain is blocked now, and so until when.
enum class BlockReason {
  Permanent,  // always blocked: no end
  Allowance,  // the group's daily allowance is used up: until the usage day ends at midnight
  Schedule,   // the group's weekly window is open: until its end time
  Session,    // a focus session runs: until it ends
};

struct ActiveBlock {
  std::string domain;
  std::optional<std::string> group;  // the group's name; none for a site outside any group
  BlockReason reason = BlockReason::Permanent;
  /// Local "HH:MM" when the block ends by the clock (the window's end; "00:00"
  /// for the allowance's reset at midnight); none for Permanent and Session.
  std::optional<std::string> until;
  bool operator==(const ActiveBlock&) const = default;
};

/// "always", "allowance", "schedule" or "session": the word the browser is given.
const char* reason_word(BlockReason reason);

}  // namespace sorvane
