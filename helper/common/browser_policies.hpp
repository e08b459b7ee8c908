#pragma once
// The blocked domains as browser policy, so that a browser refuses them
// whatever its own DNS, proxy or cache says: `URLBlocklist` in a managed
// policy file of our own in each Chromium-family policy folder (re-read by
// the browser within seconds), and `WebsiteFilter` merged into Firefox's
// policies.json (read at its next start). What we merge into another
// program's file is recorded in the state directory, so that exactly that is
// taken back.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::helper {

// Neither browser applies more than about 1000 entries of these lists:
// Firefox takes the first 1000 of WebsiteFilter's Block; Chromium applied a
// URLBlocklist of 1001 whole but of a longer one only about 1000 entries,
// not in list order. Within these counts every entry applies.
inline constexpr std::size_t kChromiumUrlBlocklistLimit = 1000;
inline constexpr std::size_t kFirefoxWebsiteFilterLimit = 1000;

// The domains without those another one in the list already covers
// (www.example.com under example.com): both policies block a domain with all
// its subdomains. Order kept.
std::vector<std::string> without_covered_subdomains(const std::vector<std::string>& domains);

// Our Chromium policy file: {"URLBlocklist": [...]} with at most
// kChromiumUrlBlocklistLimit domains. A bare host blocks it and its
// subdomains on every scheme, port and path.
std::string chromium_blocklist_text(const std::vector<std::string>& domains);

// The WebsiteFilter pattern that blocks a domain and its subdomains:
// "*://*.example.com/*" (a "*." host also matches the domain itself).
std::string firefox_block_pattern(std::string_view domain);

// What we put into a Firefox policies.json, so that exactly that comes out.
struct FirefoxFilterRecord {
  std::vector<std::string> block;  // our entries of WebsiteFilter.Block
  bool created_file = false;       // the file did not exist before us
  bool created_policies = false;   // nor its "policies" object
  bool created_filter = false;     // nor its WebsiteFilter
  bool created_block = false;      // nor the filter's Block
  bool operator==(const FirefoxFilterRecord&) const = default;
};

// A policies.json we must not write into: not JSON, or not the shape
// Firefox reads (what() says why). It is left as it is.
class PolicyFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FirefoxFilterMerge {
  std::optional<std::string> new_text;  // nothing when the text stays as it is
  bool remove_file = false;             // it held only what we had put there
  FirefoxFilterRecord ours;             // what is ours once the change is made
  std::size_t left_out = 0;             // patterns past Firefox's limit, not written
};

// Makes our entries of the WebsiteFilter's Block list `patterns` (empty:
// takes ours back). `text` is the file (nothing when it does not exist),
// `ours` what we had added. Everything else in the file is kept, entries of
// others in the Block list too (one we would add that is already there is
// theirs and stays when ours go). Throws PolicyFileError.
FirefoxFilterMerge merge_website_filter(const std::optional<std::string>& text, const FirefoxFilterRecord& ours,
                                        const std::vector<std::string>& patterns);

// Where the policies are written: the real paths under `root` ("/" but in tests).
struct BrowserPolicyPaths {
  std::vector<std::string> chromium_files;  // our file in each Chromium-family managed folder
  std::string firefox_file;
  std::string record_file;  // what we merged into firefox_file, in the state directory
};
BrowserPolicyPaths browser_policy_paths(const std::string& root, const std::string& state_dir);

// One line for the log; `error` tells a failure from a change.
using PolicyLog = std::function<void(bool error, const std::string& line)>;

// Used by the daemon at every change of the list, and by remove-section and
// the setup program's uninstall to take everything back.
class BrowserPolicies {
 public:
  BrowserPolicies(BrowserPolicyPaths paths, PolicyLog log);

  // Makes every browser policy block `domains` (empty: blocks nothing and
  // takes ours out). A folder that does not exist is skipped (the browser is
  // not set up for policies); a file that cannot be read, parsed or written
  // is left as it is and logged once until what is wrong changes. Blocking
  // through the hosts file goes on either way. False when something could
  // not be done.
  bool apply(const std::vector<std::string>& domains);

 private:
  bool apply_chromium(const std::string& file, const std::vector<std::string>& domains);
  bool apply_firefox(const std::vector<std::string>& domains);
  FirefoxFilterRecord load_record();
  bool save_record(const FirefoxFilterRecord& record);
  // Logs `problem` for `file` unless it was the last one logged for it;
  // an empty problem marks the file as fine again. Returns problem.empty().
  bool report(const std::string& file, const std::string& problem);

  BrowserPolicyPaths paths_;
  PolicyLog log_;
  std::map<std::string, std::string> problems_;
};

}  // namespace sorvane::helper
