/*
 * Carries the blocked domains into browser policy files: Chromium's are written or removed whole,
 * while Firefox's list is shared with whatever else its file holds. BrowserPolicies::apply drops
 * names that a listed parent covers, then handles the Chromium files and last the Firefox one. For
 * Firefox it loads the record of entries added earlier, lets merge_website_filter work out the new
 * document in memory, and writes record, policy file and record again, in that order.
 */
#include "browser_policies.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_set>

#include "contract/contract.hpp"
#include "files.hpp"

namespace sorvane::helper {

namespace {

using ordered_json = nlohmann::ordered_json;

constexpr const char* kFilterKey = "WebsiteFilter";
constexpr const char* kBlockKey = "Block";
// load_record sets aside a record with another number and then forgets the entries it listed, so
// changing this loses track of them unless the old form is still read.
constexpr int kRecordVersion = 1;

std::string count_text(std::size_t count, std::string_view what) {
  return std::to_string(count) + " " + std::string(what) + (count == 1 ? "" : "s");
}

// Checks the shape down to the Block array, so that merge_website_filter can index into it. A
// missing level is fine; one of the wrong type, null included, throws. The messages finish
// apply_firefox's "left FILE alone: ...".
ordered_json parse_policies(const std::string& text) {
  ordered_json document;
  try {
    document = ordered_json::parse(text);
  } catch (const nlohmann::json::parse_error&) {
    throw PolicyFileError("it is not valid JSON");
  }
  if (!document.is_object()) throw PolicyFileError("it is not a JSON object");
  if (!document.contains("policies")) return document;
  const ordered_json& policies = document["policies"];
  if (!policies.is_object()) throw PolicyFileError("its \"policies\" is not an object");
  if (!policies.contains(kFilterKey)) return document;
  const ordered_json& filter = policies[kFilterKey];
  if (!filter.is_object()) throw PolicyFileError("its \"WebsiteFilter\" is not an object");
  if (filter.contains(kBlockKey) && !filter[kBlockKey].is_array()) {
    throw PolicyFileError("its \"WebsiteFilter\".\"Block\" is not an array");
  }
  return document;
}

bool holds(const ordered_json& block, const std::string& entry) {
  return std::any_of(block.begin(), block.end(), [&](const ordered_json& item) { return item == entry; });
}

// Takes out one copy only; an entry already gone is no error.
void erase_first(ordered_json& block, const std::string& entry) {
  const auto found = std::find(block.begin(), block.end(), ordered_json(entry));
  if (found != block.end()) block.erase(found);
}

std::string policy_text(const ordered_json& document) { return document.dump(2) + "\n"; }

struct FileKind {
  bool exists = false;
  bool regular = false;
  bool link = false;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Looks at the path itself, not at a link's target. A missing file gives exists false with error
// 0; other failures return the same empty kind but set error, so callers must test error first.
FileKind kind_of(const std::string& path, int& error) {
  FileKind kind;
  struct stat info {};
  error = 0;
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) error = errno;
    return kind;
  }
  kind.exists = true;
  kind.regular = S_ISREG(info.st_mode);
  kind.link = S_ISLNK(info.st_mode);
  kind.mode = info.st_mode & 07777;
  kind.uid = info.st_uid;
  kind.gid = info.st_gid;
  return kind;
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Browser entries also cover subdomains, so a listed parent makes the longer name redundant. For
// "a.b.example.com" the loop looks up "b.example.com", "example.com" and "com" until one is found.
// A name is not compared with itself, so exact duplicates are both kept.
std::vector<std::string> without_covered_subdomains(const std::vector<std::string>& domains) {
  const std::unordered_set<std::string> listed(domains.begin(), domains.end());
  std::vector<std::string> kept;
  for (const std::string& domain : domains) {
    bool covered = false;
    for (auto dot = domain.find('.'); dot != std::string::npos && !covered; dot = domain.find('.', dot + 1)) {
      covered = listed.contains(domain.substr(dot + 1));
    }
    if (!covered) kept.push_back(domain);
  }
  return kept;
}

// Names past the limit are cut from the end, so the order of `domains` decides which ones Chromium
// gets.
std::string chromium_blocklist_text(const std::vector<std::string>& domains) {
  const std::size_t count = std::min(domains.size(), kChromiumUrlBlocklistLimit);
  ordered_json list = ordered_json::array();
  for (std::size_t i = 0; i < count; ++i) list.push_back(domains[i]);
  return policy_text(ordered_json{{"URLBlocklist", list}});
}

std::string firefox_block_pattern(std::string_view domain) { return "*://*." + std::string(domain) + "/*"; }

// Works on a copy of the document: takes out entries of ours no longer wanted, adds missing ones
// as far as the limit allows, then drops empty containers we made. Other keys and entries stay as
// they are.
FirefoxFilterMerge merge_website_filter(const std::optional<std::string>& text, const FirefoxFilterRecord& ours,
                                        const std::vector<std::string>& patterns) {
  FirefoxFilterMerge merge;
  if (!text && patterns.empty()) return merge;
  const ordered_json original = text ? parse_policies(*text) : ordered_json::object();
  ordered_json document = original;
  // operator[] inserts a null for a missing key, so each had_ flag must be read before it.
  // ordered_json keeps members in a vector: adding a sibling key at an outer level here could
  // leave the inner references dangling.
  const bool had_policies = document.contains("policies");
  ordered_json& policies = document["policies"];
  if (policies.is_null()) policies = ordered_json::object();
  const bool had_filter = policies.contains(kFilterKey);
  ordered_json& filter = policies[kFilterKey];
  if (filter.is_null()) filter = ordered_json::object();
  const bool had_block = filter.contains(kBlockKey);
  ordered_json& block = filter[kBlockKey];
  if (block.is_null()) block = ordered_json::array();

  const std::set<std::string> wanted(patterns.begin(), patterns.end());
  for (const std::string& entry : ours.block) {
    if (!wanted.contains(entry)) erase_first(block, entry);
  }
  // Entries of ours someone took out are no longer ours; they come back below.
  FirefoxFilterRecord next;
  for (const std::string& entry : ours.block) {
    if (wanted.contains(entry) && holds(block, entry)) next.block.push_back(entry);
  }
  // Entries that are not ours use up the limit first. With a limit of 1000 and 990 of theirs, room
  // is 10: if 4 of ours are kept and 9 patterns are new, 6 are added and 3 counted in left_out.
  // Comparing before subtracting keeps room from wrapping around.
  const std::size_t theirs = block.size() - next.block.size();
  const std::size_t room = kFirefoxWebsiteFilterLimit > theirs ? kFirefoxWebsiteFilterLimit - theirs : 0;
  for (const std::string& pattern : patterns) {
    if (holds(block, pattern)) continue;  // ours already, or theirs: blocked either way
    if (next.block.size() >= room) {
      ++merge.left_out;
      continue;
    }
    block.push_back(pattern);
    next.block.push_back(pattern);
  }

  // What this merge made counts as ours while anything of ours is in it; once
  // nothing is, what we made goes again when it is empty.
  const bool kept_ours = !ours.block.empty();
  next.created_file = kept_ours ? ours.created_file : !text;
  next.created_policies = kept_ours ? ours.created_policies : !had_policies;
  next.created_filter = kept_ours ? ours.created_filter : !had_filter;
  next.created_block = kept_ours ? ours.created_block : !had_block;
  // Goes from the inside out, as a level can be empty only once its child is gone. `!had_...`
  // covers a level this call inserted, `created_...` one recorded by an earlier merge; someone
  // else's empty level stays. Resetting next makes save_record delete the record.
  if (next.block.empty()) {
    if (block.empty() && (!had_block || next.created_block)) filter.erase(kBlockKey);
    if (filter.empty() && (!had_filter || next.created_filter)) policies.erase(kFilterKey);
    if (policies.empty() && (!had_policies || next.created_policies)) document.erase("policies");
    merge.remove_file = text && next.created_file && document.empty();
    next = {};
  }
  merge.ours = next;
  // Compares parsed documents, so spacing alone causes no rewrite; once something changes, the
  // whole file takes policy_text's layout.
  if (!merge.remove_file && document != original) merge.new_text = policy_text(document);
  return merge;
}

BrowserPolicyPaths browser_policy_paths(const std::string& root, const std::string& state_dir) {
  namespace fs = std::filesystem;
  // Appending an absolute path would discard the root, hence relative_path(): root "/mnt" and
  // "/etc/x" give "/mnt/etc/x". state_dir is used as passed.
  const auto under_root = [&](std::string_view real_path) {
    return (fs::path(root) / fs::path(real_path).relative_path()).lexically_normal().string();
  };
  BrowserPolicyPaths paths;
  for (const std::string_view dir : contract::kChromiumManagedPolicyDirs) {
    paths.chromium_files.push_back(under_root(dir) + "/" + std::string(contract::kChromiumBlocklistPolicyFile));
  }
  paths.firefox_file = under_root(contract::kFirefoxPoliciesFile);
  paths.record_file = state_dir + "/browser-policies.json";
  return paths;
}

BrowserPolicies::BrowserPolicies(BrowserPolicyPaths paths, PolicyLog log)
    : paths_(std::move(paths)), log_(std::move(log)) {}

bool BrowserPolicies::apply(const std::vector<std::string>& domains) {
  const std::vector<std::string> needed = without_covered_subdomains(domains);
  bool done = true;
  // The call stands before `&& done` so that a failure on one file does not skip the next.
  for (const std::string& file : paths_.chromium_files) done = apply_chromium(file, needed) && done;
  return apply_firefox(needed) && done;
}

bool BrowserPolicies::apply_chromium(const std::string& file, const std::vector<std::string>& domains) {
  if (!is_directory(directory_of(file))) return report(file, "");
  int error = 0;
  const FileKind kind = kind_of(file, error);
  if (error != 0) return report(file, "cannot check " + file + ": " + errno_text(error));
  // Not ours to remove, and nothing to write.
  if (domains.empty() && kind.exists && !kind.regular && !kind.link) return report(file, "");
  if (kind.exists && !kind.regular && !kind.link) {
    return report(file, "left " + file + " alone: it is not a regular file");
  }
  if (domains.empty()) {
    if (!kind.exists) return report(file, "");
    if (::unlink(file.c_str()) != 0) return report(file, "cannot remove " + file + ": " + errno_text(errno));
    log_(false, "browser policy " + file + " removed");
    return report(file, "");
  }
  const std::string text = chromium_blocklist_text(domains);
  // Only a regular file is compared; a link goes on to the write whatever its target holds.
  if (kind.regular) {
    const auto current = read_file(file);
    if (current.ok() && current.value() == text) return report(file, "");
  }
  if (const auto failed = replace_file_atomically(file, text, kRootFile)) {
    return report(file, "cannot write " + failed->text);
  }
  std::string what = "browser policy " + file + " written (" + count_text(domains.size(), "domain");
  if (domains.size() > kChromiumUrlBlocklistLimit) {
    what += "; " + std::to_string(domains.size() - kChromiumUrlBlocklistLimit) +
            " past Chromium's limit of 1000 are blocked through the hosts file only";
  }
  log_(false, what + ")");
  return report(file, "");
}

bool BrowserPolicies::apply_firefox(const std::vector<std::string>& domains) {
  const std::string& file = paths_.firefox_file;
  std::vector<std::string> patterns;
  for (const std::string& domain : domains) patterns.push_back(firefox_block_pattern(domain));
  const FirefoxFilterRecord ours = load_record();
  if (patterns.empty() && ours.block.empty()) return report(file, "");  // nothing to add or take back
  int error = 0;
  const FileKind kind = kind_of(file, error);
  if (error != 0) return report(file, "cannot check " + file + ": " + errno_text(error));
  // Firefox is not set up for policies here, and none of ours is left behind.
  if (!kind.exists && !is_directory(directory_of(file))) return report(file, "");
  if (kind.exists && !kind.regular) {
    return report(
        file, "left " + file + " alone: it is " + (kind.link ? "a symbolic link" : std::string("not a regular file")));
  }
  std::optional<std::string> text;
  if (kind.exists) {
    auto read = read_file(file);
    if (!read.ok()) return report(file, "cannot read " + read.failure().text);
    text = std::move(read).value();
  }
  FirefoxFilterMerge merge;
  try {
    merge = merge_website_filter(text, ours, patterns);
  } catch (const PolicyFileError& failure) {
    return report(file, "left " + file + " alone: " + failure.what());
  }
  // The record can change while the file does not, for example when an earlier run wrote the file
  // but failed at its last save.
  if (!merge.new_text && !merge.remove_file) {
    if (merge.ours != ours && !save_record(merge.ours)) return false;
    return report(file, "");
  }
  // Recorded first with both the old and the new entries, so that a crash
  // between the two writes never leaves an entry of ours unrecorded.
  FirefoxFilterRecord pending = ours.block.empty() ? merge.ours : ours;
  for (const std::string& entry : merge.ours.block) {
    if (std::find(pending.block.begin(), pending.block.end(), entry) == pending.block.end())
      pending.block.push_back(entry);
  }
  if (!save_record(pending)) return false;
  if (merge.remove_file) {
    if (::unlink(file.c_str()) != 0) return report(file, "cannot remove " + file + ": " + errno_text(errno));
  } else {
    // Whoever owns the file keeps it (the daemon cannot give a file away:
    // one that is not root's is then reported, not written).
    const FileMode mode = kind.exists ? FileMode{kind.mode, FileOwner{kind.uid, kind.gid}} : kRootFile;
    if (const auto failed = replace_file_atomically(file, *merge.new_text, mode)) {
      return report(file, "cannot write " + failed->text);
    }
  }
  // Narrows the record to the entries of ours now in the file. If this fails, the wider pending
  // record stays and the next apply tries again.
  if (!save_record(merge.ours)) return false;
  std::string what = "browser policy " + file + ": ";
  if (merge.ours.block.empty()) {
    what += merge.remove_file ? "our WebsiteFilter taken out, file removed" : "our WebsiteFilter entries taken out";
  } else {
    what += "WebsiteFilter written (" + count_text(merge.ours.block.size(), "domain") + " of ours)";
  }
  if (merge.left_out > 0) {
    what +=
        "; " + std::to_string(merge.left_out) + " past Firefox's limit of 1000 are blocked through the hosts file only";
  }
  log_(false, what);
  return report(file, "");
}

// A missing record means nothing is ours. A read failure, bad JSON, a wrong type and an unknown
// version all end in the one handler, which moves the file aside.
FirefoxFilterRecord BrowserPolicies::load_record() {
  FirefoxFilterRecord record;
  const auto read = read_file(paths_.record_file);
  if (read.ok() && !read.value()) return record;
  try {
    if (!read.ok()) throw std::runtime_error(read.failure().text);
    const nlohmann::json document = nlohmann::json::parse(*read.value());
    if (document.at("version") != kRecordVersion) throw std::runtime_error("unknown version");
    // A record of another file (another root) says nothing about this one.
    if (document.at("file") != paths_.firefox_file) return record;
    record.block = document.at("block").get<std::vector<std::string>>();
    record.created_file = document.at("created_file").get<bool>();
    record.created_policies = document.at("created_policies").get<bool>();
    record.created_filter = document.at("created_filter").get<bool>();
    record.created_block = document.at("created_block").get<bool>();
  } catch (const std::exception& error) {
    const auto aside = set_aside(paths_.record_file);
    log_(true, "state file " + paths_.record_file + " is unreadable (" + error.what() + ")" +
                   (aside.ok() ? "; set aside as " + aside.value().string() : "") +
                   ": entries it recorded in Firefox's policies must be taken out by hand");
    // Not `record`, which may be half filled when a later field throws.
    return {};
  }
  return record;
}

// A default record is stored as no file at all, which load_record reads back as the same thing.
bool BrowserPolicies::save_record(const FirefoxFilterRecord& record) {
  const std::string& file = paths_.record_file;
  if (record == FirefoxFilterRecord{}) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      return report(file, "cannot remove " + file + ": " + errno_text(errno));
    }
    return report(file, "");
  }
  const nlohmann::json document = {{"version", kRecordVersion},
                                   {"file", paths_.firefox_file},
                                   {"block", record.block},
                                   {"created_file", record.created_file},
                                   {"created_policies", record.created_policies},
                                   {"created_filter", record.created_filter},
                                   {"created_block", record.created_block}};
  if (const auto failed = replace_file_atomically(file, document.dump() + "\n", kRootsAlone)) {
    return report(file, "cannot save " + failed->text + "; Firefox's policies left as they are");
  }
  return report(file, "");
}

// An empty problem means success and clears the last one. The same failure twice in a row is
// logged once, but failure, success, failure is logged twice. The record file has its own key,
// apart from the policy files.
bool BrowserPolicies::report(const std::string& file, const std::string& problem) {
  std::string& last = problems_[file];
  if (problem != last && !problem.empty()) log_(true, "browser policy: " + problem);
  last = problem;
  return problem.empty();
}

}  // namespace sorvane::helper
