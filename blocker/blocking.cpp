/*
 * Decides which sites are blocked at this moment and charges browsing time to the groups that have
 * a daily limit. active_blocks judges each group once, then gives every grouped site its group's
 * verdict; a site without a group is judged by its own mode. record_usage adds to
 * daily_used_seconds, which the next active_blocks reads, and roll_daily_usage empties it when the
 * local date moves on, so on a new day it has to run before the other two. Domains are compared
 * byte by byte, so both sides need the form that normalize_domain returns.
 */
#include "blocker/blocking.hpp"

#include <glib.h>
#include <idn2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace sorvane {

namespace {

// The text must already be valid UTF-8, since the GLib functions used here step through it without
// checking; normalize_domain validates first.
std::string_view trim_unicode_space(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (last == nullptr || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

std::string lower_case(std::string_view text) {
  std::unique_ptr<gchar, decltype(&g_free)> lowered(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())),
                                                    g_free);
  return lowered ? std::string(lowered.get()) : std::string();
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Non-transitional processing keeps letters such as the German sharp s distinct instead of turning
// them into "ss". The library allocates the result, so it is copied and freed with idn2_free.
std::optional<std::string> idna_to_ascii(const std::string& text) {
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(text.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK || out == nullptr) {
    idn2_free(out);
    return std::nullopt;
  }
  std::string ascii(out);
  idn2_free(out);
  return ascii;
}

// Empty labels are kept: "a..b" gives "a", "" and "b", which lets acceptable_host_name refuse
// doubled dots. Empty text gives one empty label. The views point into `text`.
std::vector<std::string_view> split_labels(std::string_view text) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    labels.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return labels;
    start = dot + 1;
  }
}

bool all_digits(std::string_view label) {
  return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool host_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool acceptable_host_name(std::string_view domain) {
  if (domain.empty() || domain.size() > 253) return false;
  if (domain.front() == '.' || domain.front() == '-' || domain.back() == '.') return false;
  if (domain.starts_with("www.")) return false;
  const auto labels = split_labels(domain);
  if (std::all_of(labels.begin(), labels.end(), all_digits)) return false;  // a number or a numeric address
  if (!std::all_of(domain.begin(), domain.end(), host_name_character)) return false;
  return std::all_of(labels.begin(), labels.end(), [](std::string_view label) {
    return !label.empty() && label.front() != '-' && label.back() != '-';
  });
}

/// Why a blocked site is blocked, and the local time it ends at, if any.
struct Why {
  BlockReason reason;
  std::optional<std::string> until;
};

std::string clock_text(TimeOfDay time) {
  char text[8];
  // The remainders hold each part to two digits, so the text is always five characters and fits
  // the buffer.
  std::snprintf(text, sizeof text, "%02u:%02u", unsigned{time.hour} % 100, unsigned{time.minute} % 100);
  return text;
}

/// A window open all day (start equal to end) lasts until midnight.
Why scheduled(const Schedule& schedule) {
  // A window from 09:00 to 09:00 gives "00:00", from the default TimeOfDay, instead of "09:00".
  return {BlockReason::Schedule,
          clock_text(schedule.start_time == schedule.end_time ? TimeOfDay{} : schedule.end_time)};
}

/// Why the sites of `group` are blocked now (master switch on), or nothing when
/// they are not. A group blocked for several reasons gives the one that lasts
/// longest as far as the clock tells: the used-up allowance (to midnight), then
/// the window, then the session.
std::optional<Why> group_block(const BlockerStore& store, const BlockGroup& group, const LocalNow& local, Instant utc) {
  // Extra time overrides the allowance, the window and the session alike. It ends exactly at the
  // stored instant, when the group is judged normally again.
  if (auto extra_time = store.group_extra_time.find(group.id);
      extra_time != store.group_extra_time.end() && utc < extra_time->second)
    return std::nullopt;
  if (group.daily_limit_minutes) {
    // A limit of 30 minutes is reached at 1800 seconds, and a limit of 0 blocks from the start of
    // the day, as 0 >= 0. Widening to 64 bits before multiplying keeps large limits from wrapping.
    if (used_seconds(store, group.id) >= std::uint64_t{*group.daily_limit_minutes} * 60)
      return Why{BlockReason::Allowance, "00:00"};
  } else if (!group.schedule) {
    // With neither a limit nor a window, the session flag narrows the block: such a group is
    // blocked only during a session, not always.
    if (!group.session_blocking) return Why{BlockReason::Permanent, std::nullopt};
    if (store.session_active) return Why{BlockReason::Session, std::nullopt};
    return std::nullopt;
  }
  // A limited group with allowance left gets here too, so its window or a session can block it
  // before the allowance is used up.
  if (group.schedule && schedule_open(*group.schedule, local)) return scheduled(*group.schedule);
  if (group.session_blocking && store.session_active) return Why{BlockReason::Session, std::nullopt};
  return std::nullopt;
}

std::optional<Why> ungrouped_site_block(const BlockerStore& store, const BlockedSite& site, const LocalNow& local) {
  if (std::holds_alternative<PermanentMode>(site.block_mode)) return Why{BlockReason::Permanent, std::nullopt};
  if (std::holds_alternative<SessionMode>(site.block_mode)) {
    if (store.session_active) return Why{BlockReason::Session, std::nullopt};
    return std::nullopt;
  }
  // std::get throws for anything but ScheduledMode, so a mode added to the variant needs its own
  // branch above.
  const Schedule& schedule = std::get<ScheduledMode>(site.block_mode).schedule;
  if (schedule_open(schedule, local)) return scheduled(schedule);
  return std::nullopt;
}

/// Group ids are random UUIDs (or a fixed word): their two ends and their
/// length spread them well, and reading 16 bytes is cheaper than hashing all
/// 36 once per site on every tracking round.
struct GroupIdHash {
  // Ids shorter than 16 bytes are read with overlap, and shorter than 8 with zero padding. For ids
  // of up to 8 bytes head and tail are equal; multiplying head first keeps the two from cancelling
  // out in the XOR.
  std::size_t operator()(std::string_view id) const noexcept {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    const std::size_t n = std::min<std::size_t>(id.size(), 8);
    std::memcpy(&head, id.data(), n);
    std::memcpy(&tail, id.data() + id.size() - n, n);
    return static_cast<std::size_t>((head * 0x9E3779B97F4A7C15ULL) ^ tail ^ id.size());
  }
};

// The keys are views of the ids inside store.groups, so a map must not outlive the groups, nor may
// they be changed while it is in use.
template <typename Value>
using GroupMap = std::unordered_map<std::string_view, Value, GroupIdHash>;

/// Per group id (the first group with that id), a value computed once per call.
template <typename Value, typename Compute>
GroupMap<Value> per_group(const BlockerStore& store, Compute compute) {
  GroupMap<Value> out;
  out.reserve(store.groups.size());
  // Looking first saves computing a value for a repeated id, which emplace would then discard.
  for (const auto& group : store.groups)
    if (!out.contains(group.id)) out.emplace(group.id, compute(group));
  return out;
}

}  // namespace

// Returns the form in which domains are compared, or nothing if the input cannot be a host name. "
// Example.COM. " loses its spaces, then its final dot, then its capitals, and gives "example.com".
std::optional<std::string> normalize_domain(std::string_view input) {
  // With a length given, GLib also rejects NUL bytes, so the C string calls further down cannot
  // cut the name short.
  if (!g_utf8_validate(input.data(), static_cast<gssize>(input.size()), nullptr)) return std::nullopt;
  std::string_view trimmed = trim_unicode_space(input);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  std::string domain = lower_case(trimmed);
  if (!is_ascii(domain)) {
    auto ascii = idna_to_ascii(domain);
    if (!ascii) return std::nullopt;
    domain = std::move(*ascii);
  }
  // Checked last so that the length limit and the character rules apply to the converted name,
  // such as "xn--bcher-kva.example" for "bücher.example".
  if (!acceptable_host_name(domain)) return std::nullopt;
  return domain;
}

bool schedule_open(const Schedule& schedule, const LocalNow& now) {
  // The flag tested is that of the current day, also after midnight: a window from 22:00 to 06:00
  // is open at 02:00 only if the day that has just begun is marked.
  if (now.weekday > 6 || !schedule.days[now.weekday]) return false;
  const TimeOfDay current{static_cast<std::uint8_t>(now.hour), static_cast<std::uint8_t>(now.minute)};
  const TimeOfDay start = schedule.start_time;
  const TimeOfDay end = schedule.end_time;
  if (start == end) return true;
  // The end is excluded: 09:00 to 17:00 is open at 09:00 and closed at 17:00.
  if (start < end) return start <= current && current < end;
  return start <= current || current < end;  // across midnight
}

const char* reason_word(BlockReason reason) {
  switch (reason) {
    case BlockReason::Permanent: return "always";
    case BlockReason::Allowance: return "allowance";
    case BlockReason::Schedule: return "schedule";
    case BlockReason::Session: return "session";
  }
  return "always";
}

// Both times are read once, so all sites are judged at the same moment: local time for the
// windows, UTC for extra time. The blocks keep the order of store.sites.
std::vector<ActiveBlock> active_blocks(const BlockerStore& store, const Clock& clock) {
  const LocalNow local = clock.local_now();
  const Instant utc = clock.utc_now();
  std::vector<ActiveBlock> blocks;

  if (!store.enabled) {
    // The master switch is off, but a running focus session still blocks.
    if (!store.session_active) return blocks;
    // Groups without session blocking are stored as null, so the loop below must test the pointer
    // as well as the lookup.
    const auto session_group = per_group<const BlockGroup*>(
        store, [](const BlockGroup& group) { return group.session_blocking ? &group : nullptr; });
    for (const auto& site : store.sites) {
      if (!site.group_id) continue;
      auto it = session_group.find(*site.group_id);
      if (it != session_group.end() && it->second)
        blocks.push_back({site.domain, it->second->name, BlockReason::Session, std::nullopt});
    }
    return blocks;
  }

  struct GroupBlock {
    const BlockGroup* group;
    std::optional<Why> why;
  };
  // With 100 groups and 10,000 sites, group_block runs 100 times and each site costs one lookup.
  const auto blocked = per_group<GroupBlock>(store, [&](const BlockGroup& group) {
    return GroupBlock{&group, group_block(store, group, local, utc)};
  });
  blocks.reserve(store.sites.size());
  for (const auto& site : store.sites) {
    if (!site.group_id) {
      if (auto why = ungrouped_site_block(store, site, local))
        blocks.push_back({site.domain, std::nullopt, why->reason, std::move(why->until)});
    } else if (auto it = blocked.find(*site.group_id); it != blocked.end() && it->second.why) {
      // A site whose group id matches no group is left unblocked. The end time is copied, not
      // moved, because other sites of the group need it too.
      blocks.push_back({site.domain, it->second.group->name, it->second.why->reason, it->second.why->until});
    }
  }
  return blocks;
}

std::vector<std::string> domains_of(const std::vector<ActiveBlock>& blocks) {
  std::vector<std::string> domains;
  domains.reserve(blocks.size());
  for (const auto& block : blocks) domains.push_back(block.domain);
  return domains;
}

std::vector<std::string> active_domains(const BlockerStore& store, const Clock& clock) {
  return domains_of(active_blocks(store, clock));
}

bool domain_matches(std::string_view reported, std::string_view site_domain) {
  if (reported == site_domain) return true;
  return reported.size() > site_domain.size() && reported.ends_with(site_domain) &&
         reported[reported.size() - site_domain.size() - 1] == '.';
}

// Every limited group with a site being browsed is charged the full elapsed time, however many of
// its sites are open; time is not shared out between groups. Groups already at their limit are
// left out at the start, so ran_out names a group only in the call that uses up its allowance.
UsageCharge record_usage(BlockerStore& store, const std::vector<std::string>& browsing, std::uint64_t elapsed_seconds) {
  UsageCharge charge;
  if (browsing.empty() || elapsed_seconds == 0) return charge;

  // Which limited groups with allowance left have a site being browsed.
  GroupMap<bool> in_use;
  for (const auto& group : store.groups)
    if (group.daily_limit_minutes && used_seconds(store, group.id) < std::uint64_t{*group.daily_limit_minutes} * 60)
      in_use.emplace(group.id, false);
  if (in_use.empty()) return charge;
  for (const auto& site : store.sites) {
    if (!site.group_id) continue;
    auto it = in_use.find(*site.group_id);
    // One matching site is enough, so the group's remaining sites skip the comparison with the
    // browsed names.
    if (it == in_use.end() || it->second) continue;
    it->second = std::any_of(browsing.begin(), browsing.end(),
                             [&](const std::string& reported) { return domain_matches(reported, site.domain); });
  }

  for (const auto& group : store.groups) {
    if (!group.daily_limit_minutes) continue;
    auto it = in_use.find(group.id);
    if (it == in_use.end() || !it->second) continue;
    const std::uint64_t limit = std::uint64_t{*group.daily_limit_minutes} * 60;
    const std::uint64_t used = used_seconds(store, group.id);
    if (used >= limit) continue;
    // Comparing with what is left avoids overflow in the sum and stops at the limit: with 1797 of
    // 1800 seconds used, 5 more give 1800, and the group has run out.
    const std::uint64_t updated = elapsed_seconds >= limit - used ? limit : used + elapsed_seconds;
    store.daily_used_seconds[group.id] = updated;
    charge.changed = true;
    if (updated >= limit) charge.ran_out.push_back(group.id);
  }
  return charge;
}

// A group without an entry has used nothing. Using find keeps the lookup from adding an entry, as
// operator[] would.
std::uint64_t used_seconds(const BlockerStore& store, const std::string& group_id) {
  auto it = store.daily_used_seconds.find(group_id);
  return it == store.daily_used_seconds.end() ? 0 : it->second;
}

void roll_daily_usage(BlockerStore& store, const Clock& clock) {
  const LocalDate today = clock.local_now().date;
  // Only a later date clears the usage; if the clock is set back, the seconds and the stored date
  // stay as they are.
  if (today > store.daily_used_date) {
    store.daily_used_seconds.clear();
    store.daily_used_date = today;
  }
}

}  // namespace sorvane
