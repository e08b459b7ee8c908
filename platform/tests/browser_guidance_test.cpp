// What the tracking row tells the user while no browser is connected, for
// machines with different browsers and different states of the package, the
// helper's policies and Debian's Chromium launcher.

#include "platform/browser_guidance.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "contract/contract.hpp"
#include "test_support/temp_dir.hpp"

namespace sorvane {
namespace {

using test_support::TempDir;

// Absolute paths, as on a real machine. The function under test gets them as they are, while a row
// that plays a packaged install creates one of them under its temporary root.
const ExtensionPlaces kPlaces{
    "/usr/share/sorvane/browser-extension/chromium-update.xml",
    "/usr/lib/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/sorvane@kelo.com.xpi"};

const std::string kChromiumProgram = "/usr/lib/chromium/chromium";
const std::string kFirefoxEsrProgram = "/usr/lib/firefox-esr/firefox-esr";
const std::string kChromePolicy = "/etc/opt/chrome/policies/managed/sorvane.json";
const std::string kChromiumPolicy = "/etc/chromium/policies/managed/sorvane.json";

// The id comes from the contract, so the rows follow it if it changes. Other rows use the near
// misses: a policy without the list, and a list that names another extension.
std::string forcing_policy() {
  return std::string("{\"DnsOverHttpsMode\": \"off\", \"ExtensionInstallForcelist\": [\"") +
         std::string(contract::kChromiumExtensionId) + ";file:///usr/share/x.xml\"]}";
}

// Compares the whole text, so the order of the browsers is pinned as well as the wording of each
// step.
TEST(NoBrowserGuidance, SaysWhatToDoInEachBrowserFound) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // real path, content
    std::vector<std::string> steps;                          // the lines after the first
  };
  // Programs and package files are empty, since their presence is enough; only policies have
  // content that counts. For the Chromium family, a policy that forces the extension leads to a
  // restart, a package file without such a policy to allowing the helper, and neither of them to
  // loading by hand. An /etc/chromium.d folder that lacks its extensions file outweighs even a
  // forcing policy, while a machine without that folder gets no such hint.
  const Case cases[] = {
      {"no browser at all", {}, {"Install Chromium or Firefox ESR: Sorvane's extension counts time in those."}},
      {"packaged, helper installed: a restart is all it takes",
       {{kChromiumProgram, ""},
        {"/etc/chromium.d/extensions", ""},
        {kChromiumPolicy, forcing_policy()},
        {kFirefoxEsrProgram, ""},
        {kPlaces.firefox_system_addon.string(), ""}},
       {"Chromium: restart it once. The Sorvane extension is installed by the blocker helper's policy.",
        "Firefox ESR: restart it twice (the first start adds the Sorvane add-on, the next runs it); if Sorvane is off "
        "in about:addons, turn it on."}},
      {"packaged, helper not yet allowed (its policy only turns DNS over HTTPS off or is missing)",
       {{kChromiumProgram, ""},
        {kChromiumPolicy, "{\"DnsOverHttpsMode\": \"off\"}"},
        {"/opt/google/chrome/chrome", ""},
        {kPlaces.chromium_update_manifest.string(), ""}},
       {"Chromium: allow the blocker helper in Sorvane, then restart Chromium once.",
        "Google Chrome: allow the blocker helper in Sorvane, then restart Google Chrome once."}},
      {"Debian's launcher without its extensions file",
       {{kChromiumProgram, ""}, {"/etc/chromium.d/default-flags", ""}, {kChromiumPolicy, forcing_policy()}},
       {"Chromium: its launcher turns extensions off without /etc/chromium.d/extensions. Put that file back with "
        "\"sudo apt-get install --reinstall -o Dpkg::Options::=--force-confmiss chromium\", then restart Chromium."}},
      {"built from source, no package: by hand",
       {{kChromiumProgram, ""}, {"/opt/brave.com/brave/brave", ""}, {"/usr/lib/firefox/firefox", ""}},
       {"Chromium: load the Sorvane extension by hand (chrome://extensions, Developer mode, Load unpacked).",
        "Brave: load the Sorvane extension by hand (chrome://extensions, Developer mode, Load unpacked).",
        "Firefox: add the Sorvane add-on by hand (about:debugging, This Firefox, Load Temporary Add-on)."}},
      {"Chrome forced but Chromium's policy is another extension's",
       {{"/opt/google/chrome/chrome", ""},
        {kChromePolicy, forcing_policy()},
        {"/opt/microsoft/msedge/msedge", ""},
        {"/etc/opt/edge/policies/managed/sorvane.json", "{\"ExtensionInstallForcelist\": [\"aaaa;file:///x\"]}"}},
       {"Google Chrome: restart it once. The Sorvane extension is installed by the blocker helper's policy.",
        "Microsoft Edge: load the Sorvane extension by hand (chrome://extensions, Developer mode, Load unpacked)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each row, so files planted for one row cannot change the guidance of the
    // next.
    TempDir machine;
    for (const auto& [path, content] : c.files) {
      // Joining with an absolute path would discard the temporary root and write to the real
      // machine. relative_path drops the leading slash, so "/etc/chromium.d/extensions" lands in
      // etc/chromium.d below the root.
      const auto file = machine.path() / std::filesystem::path(path).relative_path();
      std::filesystem::create_directories(file.parent_path());
      // The unnamed stream closes at the end of this statement, so the content is written out
      // before the guidance reads it.
      std::ofstream(file) << content;
    }
    std::string expected = "No browser is connected.";
    // The newline goes before each step, so the expected text has none at its end.
    for (const auto& step : c.steps) expected += "\n" + step;
    // EXPECT lets the remaining rows run after a mismatch; the trace above names the row that
    // failed.
    EXPECT_EQ(no_browser_guidance(machine.path(), kPlaces), expected);
  }
}

}  // namespace
}  // namespace sorvane
