// Browser policies that turn DNS over HTTPS off, so that browsers resolve
// through the system resolver and see the hosts file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/contract.hpp"
#include "install_record.hpp"

namespace sorvane::helper::setup {

// Firefox reads one policies.json; ours is merged into it. Debian's
// firefox-esr reads this path too (not one named after itself).
inline constexpr std::string_view kFirefoxPolicyFiles[] = {
    contract::kFirefoxPoliciesFile,
};

// Chromium-family browsers read every file of their managed directory; ours
// (chromium_policies.hpp) also force-installs the extension.

// The result of merging our entry into a Firefox policies.json.
struct FirefoxMerge {
  std::optional<std::string> new_text;             // nothing when the file already says what we want
  std::optional<nlohmann::ordered_json> previous;  // the entry we replaced
};

// Throws SetupError when the text is not a JSON object whose "policies" (if
// present) is an object.
FirefoxMerge merge_firefox_policy(std::string_view text);

// The text with our entry taken out again (the previous value put back), or
// nothing when there is nothing of ours in it. `remove_file` is set when the
// file held only our entry and we had created it.
struct FirefoxRestore {
  std::optional<std::string> new_text;
  bool remove_file = false;
};
FirefoxRestore restore_firefox_policy(std::string_view text, const FirefoxPolicyEntry& entry);

// `root` prefixes every path; warnings are lines for the user, each about a
// browser that may still use DNS over HTTPS.
void turn_off_dns_over_https(const std::filesystem::path& root, InstallRecord& record,
                             std::vector<std::string>& warnings);
void restore_dns_over_https(const std::filesystem::path& root, const InstallRecord& record,
                            std::vector<std::string>& warnings);

}  // namespace sorvane::helper::setup
