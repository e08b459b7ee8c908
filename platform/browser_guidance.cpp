/*
 * Builds the advice text from which browser programs exist under a given root and what is already
 * in place for each. no_browser_guidance walks the two browser tables, and chromium_step or
 * firefox_step picks one line for each installed browser. Paths are rebased with below before they
 * are looked up, so a test can point the whole inspection at its own folder. Nothing is kept
 * between calls: each one looks at the disk again.
 */
#include "platform/browser_guidance.hpp"

#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "contract/contract.hpp"

namespace sorvane {

namespace {

struct ChromiumFamilyBrowser {
  std::string_view name;
  std::string_view program;
  std::string_view policy_file;  // the helper's managed policy file for it
};

// Table order is the order of the lines in the text. The name "Chromium" is also compared in
// chromium_step, so renaming it here would switch that check off.
constexpr ChromiumFamilyBrowser kChromiumFamily[] = {
    {"Chromium", "/usr/lib/chromium/chromium", "/etc/chromium/policies/managed/sorvane.json"},
    {"Google Chrome", "/opt/google/chrome/chrome", "/etc/opt/chrome/policies/managed/sorvane.json"},
    {"Brave", "/opt/brave.com/brave/brave", "/etc/brave/policies/managed/sorvane.json"},
    {"Microsoft Edge", "/opt/microsoft/msedge/msedge", "/etc/opt/edge/policies/managed/sorvane.json"},
};

struct FirefoxBrowser {
  std::string_view name;
  std::string_view program;
};

constexpr FirefoxBrowser kFirefoxes[] = {
    {"Firefox ESR", "/usr/lib/firefox-esr/firefox-esr"},
    {"Firefox", "/usr/lib/firefox/firefox"},
};

// Debian's /usr/bin/chromium turns every extension but those it loads itself
// off unless this file (shipped with the chromium package) is there.
constexpr std::string_view kDebianChromiumFlagsDir = "/etc/chromium.d";
constexpr std::string_view kDebianChromiumExtensionsFile = "/etc/chromium.d/extensions";

// Joining an absolute path with / would drop root, so the leading slash is taken off first: /tmp/m
// and /usr/lib/firefox/firefox give /tmp/m/usr/lib/firefox/firefox.
std::filesystem::path below(const std::filesystem::path& root, const std::filesystem::path& real_path) {
  return root / real_path.relative_path();
}

bool is_present(const std::filesystem::path& path) {
  // With an error code, exists gives false instead of throwing, so a path that cannot be examined
  // counts as absent.
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// A policy file that is missing or cannot be opened reads as empty text and gives false. The id
// counts only when a semicolon follows it directly.
bool names_our_extension(const std::filesystem::path& policy_file) {
  std::ifstream in(policy_file);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return text.find(std::string(contract::kChromiumExtensionId) + ";") != std::string::npos;
}

std::string chromium_step(const std::filesystem::path& root, const ExtensionPlaces& places,
                          const ChromiumFamilyBrowser& browser) {
  const std::string name(browser.name);
  // Comes before the policy check: while the launcher turns extensions off, a restart alone would
  // not help even if the policy names the extension. The folder has to exist, so a Chromium
  // without it goes on to the cases below.
  if (browser.name == "Chromium" && is_present(below(root, kDebianChromiumFlagsDir)) &&
      !is_present(below(root, kDebianChromiumExtensionsFile))) {
    return name + ": its launcher turns extensions off without " + std::string(kDebianChromiumExtensionsFile) +
           ". Put that file back with \"sudo apt-get install --reinstall -o Dpkg::Options::=--force-confmiss "
           "chromium\", then restart Chromium.";
  }
  if (names_our_extension(below(root, browser.policy_file))) {
    return name + ": restart it once. The Sorvane extension is installed by the blocker helper's policy.";
  }
  // The manifest is there but the policy does not name the extension, so the helper still has to
  // be allowed.
  if (is_present(below(root, places.chromium_update_manifest))) {
    return name + ": allow the blocker helper in Sorvane, then restart " + name + " once.";
  }
  return name + ": load the Sorvane extension by hand (chrome://extensions, Developer mode, Load unpacked).";
}

std::string firefox_step(const std::filesystem::path& root, const ExtensionPlaces& places,
                         const FirefoxBrowser& browser) {
  const std::string name(browser.name);
  if (is_present(below(root, places.firefox_system_addon))) {
    // Seen with Debian's firefox-esr: in a profile that ran before the add-on
    // arrived, the first start registers it and the next one runs it.
    return name +
           ": restart it twice (the first start adds the Sorvane add-on, the next runs it); if Sorvane is "
           "off in about:addons, turn it on.";
  }
  return name + ": add the Sorvane add-on by hand (about:debugging, This Firefox, Load Temporary Add-on).";
}

}  // namespace

ExtensionPlaces packaged_extension_places() { return {SORVANE_CHROMIUM_UPDATE_MANIFEST, SORVANE_FIREFOX_SYSTEM_ADDON}; }

std::string no_browser_guidance(const std::filesystem::path& machine_root, const ExtensionPlaces& places) {
  std::vector<std::string> steps;
  for (const auto& browser : kChromiumFamily) {
    if (is_present(below(machine_root, browser.program))) steps.push_back(chromium_step(machine_root, places, browser));
  }
  for (const auto& browser : kFirefoxes) {
    if (is_present(below(machine_root, browser.program))) steps.push_back(firefox_step(machine_root, places, browser));
  }
  std::string text = kNoBrowserConnectedLine;
  // Reached when none of the programs in the two tables was found; a browser installed elsewhere
  // is not noticed.
  if (steps.empty()) return text + "\nInstall Chromium or Firefox ESR: Sorvane's extension counts time in those.";
  for (const auto& step : steps) text += "\n" + step;
  return text;
}

}  // namespace sorvane
