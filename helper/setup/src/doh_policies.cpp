/*
 * Merges a locked "DNS over HTTPS off" entry into Firefox's policy file and takes it out again
 * later, and has the Chromium policies written and removed alongside. The merge and restore
 * functions work on text alone; add_firefox_entry and restore_firefox_entry around them do the
 * file access and turn a SetupError about the content into a warning. The install record links the
 * two directions: it keeps whether the file was created here and which value stood there before,
 * and restoring depends on both.
 */
#include "doh_policies.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "chromium_policies.hpp"
#include "file_tree.hpp"
#include "paths.hpp"

namespace sorvane::helper::setup {

namespace {

using ordered_json = nlohmann::ordered_json;

constexpr const char* kFirefoxKey = "DNSOverHTTPS";

ordered_json our_firefox_value() { return ordered_json{{"Enabled", false}, {"Locked", true}}; }

// Key order does not matter to Firefox, so neither does it here.
bool same_value(const ordered_json& a, const ordered_json& b) {
  // The plain json type keeps object keys sorted, so parsing into it drops the order that
  // ordered_json preserves: {"Locked":true,"Enabled":false} equals our value.
  return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

// The error texts are the ends of sentences: callers put them after "Left <path> untouched
// because". A "policies" of null is refused too, as null is not an object.
ordered_json parse_policy_object(std::string_view text) {
  ordered_json document;
  try {
    document = ordered_json::parse(text);
  } catch (const nlohmann::json::parse_error&) {
    throw SetupError("it is not valid JSON");
  }
  if (!document.is_object()) throw SetupError("it is not a JSON object");
  if (document.contains("policies") && !document["policies"].is_object()) {
    throw SetupError("its \"policies\" is not an object");
  }
  return document;
}

std::string to_text(const ordered_json& document) { return document.dump(2) + "\n"; }

// Keeps the permission bits with setuid, setgid and sticky, and the owner, so that a rewritten
// file does not fall back to root's defaults. stat follows links, but both callers have turned
// links away before.
FileMode mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw_errno(path, errno);
  return FileMode{static_cast<mode_t>(info.st_mode & 07777), FileOwner{info.st_uid, info.st_gid}};
}

bool is_symbolic_link(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

void add_firefox_entry(const std::filesystem::path& root, const std::string& real_path, InstallRecord& record,
                       std::vector<std::string>& warnings) {
  const auto file = under_root(root, real_path);
  // A link belongs to whoever set it up; renaming over it would replace it.
  if (is_symbolic_link(file)) {
    warnings.push_back("Left " + real_path +
                       " untouched because it is a symbolic link; Firefox may still resolve "
                       "names over HTTPS and skip the blocked sites list");
    return;
  }
  const auto text = read_file_if_present(file);
  const FirefoxPolicyEntry* earlier = record.find_firefox(real_path);
  if (!text) {
    // No file yet: the directories made on the way go into the record along with the file, which
    // is marked as created here and has no previous value.
    record.add_created_directories(real_paths(root, make_directories(file.parent_path(), 0755)));
    ordered_json document;
    document["policies"][kFirefoxKey] = our_firefox_value();
    or_throw(replace_file_atomically(file, to_text(document), kRootFile));
    record.set_firefox(FirefoxPolicyEntry{real_path, true, std::nullopt});
    return;
  }
  FirefoxMerge merge;
  try {
    merge = merge_firefox_policy(*text);
  } catch (const SetupError& error) {
    warnings.push_back("Left " + real_path + " untouched because " + error.what() +
                       "; Firefox may still resolve names over HTTPS and skip the blocked sites list");
    return;
  }
  // With no new text the file already holds our value and is not written at all. The record is
  // still filled below, with that value as the previous one, so that restoring leaves it in place.
  if (merge.new_text) or_throw(replace_file_atomically(file, *merge.new_text, mode_of(file)));
  // A second install finds our own value: what was there before us is in the record already.
  if (earlier == nullptr) record.set_firefox(FirefoxPolicyEntry{real_path, false, merge.previous});
}

void restore_firefox_entry(const std::filesystem::path& root, const FirefoxPolicyEntry& entry,
                           std::vector<std::string>& warnings) {
  const auto file = under_root(root, entry.path);
  const auto left_untouched = [&](const std::string& why) {
    warnings.push_back("Left " + entry.path + " untouched because " + why +
                       "; remove its \"DNSOverHTTPS\" entry by hand if Sorvane added it");
  };
  // Whoever put a link or something else there since owns it now; ours may still be behind it.
  struct stat info {};
  // lstat looks at the link itself, not at its target. A path that is gone needs no restoring and
  // no warning; any other error stops the restore.
  if (::lstat(file.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return;
    throw_errno(file, errno);
  }
  if (S_ISLNK(info.st_mode)) return left_untouched("it is a symbolic link");
  if (!S_ISREG(info.st_mode)) return left_untouched("it is not a regular file");
  const auto text = read_file_if_present(file);
  if (!text) return;
  FirefoxRestore restore;
  try {
    restore = restore_firefox_policy(*text, entry);
  } catch (const SetupError& error) {
    return left_untouched(error.what());
  }
  // When neither is set, nothing of ours was found, or our value was there before the install, and
  // the file stays as it is.
  if (restore.remove_file) {
    remove_file_if_present(file);
  } else if (restore.new_text) {
    or_throw(replace_file_atomically(file, *restore.new_text, mode_of(file)));
  }
}

}  // namespace

FirefoxMerge merge_firefox_policy(std::string_view text) {
  ordered_json document = parse_policy_object(text);
  ordered_json& policies = document["policies"];
  // Null here means that the line above has just added the key, since the parser lets only an
  // object through.
  if (policies.is_null()) policies = ordered_json::object();
  FirefoxMerge merge;
  if (policies.contains(kFirefoxKey)) {
    merge.previous = policies[kFirefoxKey];
    if (same_value(policies[kFirefoxKey], our_firefox_value())) return merge;
  }
  policies[kFirefoxKey] = our_firefox_value();
  merge.new_text = to_text(document);
  return merge;
}

FirefoxRestore restore_firefox_policy(std::string_view text, const FirefoxPolicyEntry& entry) {
  ordered_json document = parse_policy_object(text);
  FirefoxRestore restore;
  // Asked before the lookup below, because operator[] on a missing key would insert a null.
  if (!document.contains("policies")) return restore;
  ordered_json& policies = document["policies"];
  // Someone set their own value since: it is theirs now.
  if (!policies.contains(kFirefoxKey) || !same_value(policies[kFirefoxKey], our_firefox_value())) return restore;
  if (entry.previous) {
    // The file said this before the install, so the entry is not ours to take out.
    if (same_value(*entry.previous, our_firefox_value())) return restore;
    policies[kFirefoxKey] = *entry.previous;
  } else {
    policies.erase(kFirefoxKey);
  }
  // A created file that held just {"policies":{"DNSOverHTTPS":…}} is now {"policies":{}}, one key
  // with nothing in it, and can go. With another policy or a second top-level key the rest is
  // written back, as it is for a file that existed before.
  if (entry.created_file && policies.empty() && document.size() == 1) {
    restore.remove_file = true;
  } else {
    restore.new_text = to_text(document);
  }
  return restore;
}

void turn_off_dns_over_https(const std::filesystem::path& root, InstallRecord& record,
                             std::vector<std::string>& warnings) {
  for (const auto path : kFirefoxPolicyFiles) add_firefox_entry(root, std::string(path), record, warnings);
  write_chromium_policies(root, record, warnings);
}

void restore_dns_over_https(const std::filesystem::path& root, const InstallRecord& record,
                            std::vector<std::string>& warnings) {
  // Goes by the record and not by kFirefoxPolicyFiles, so a file that was skipped with a warning
  // at its first install is not touched.
  for (const auto& entry : record.firefox) restore_firefox_entry(root, entry, warnings);
  remove_chromium_policies(root);
}

}  // namespace sorvane::helper::setup
