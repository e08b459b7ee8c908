#include "platform/browser_link_activity.hpp"

#include <glib.h>

#include <exception>

#include "host_manifests.hpp"
#include "platform/browser_guidance.hpp"

namespace sorvane {

namespace {

constexpr const char* kNotAnnounced =
    "No browser is connected, and Sorvane could not tell the browsers where its host is: ";

browser::LinkOptions link_options(const BrowserLinkSettings& settings) {
  browser::LinkOptions options;
  options.socket_path = settings.socket_path;
  return options;
}

}  // namespace

BrowserLinkActivity::BrowserLinkActivity(BrowserLinkSettings settings)
    : settings_(std::move(settings)), link_(link_options(settings_)) {
  if (settings_.program_dirs.empty()) settings_.program_dirs = default_program_dirs();
  const bool own_home = settings_.home.empty();
  // GLib: $HOME, else the account's home folder; $XDG_CONFIG_HOME, else home/.config.
  if (own_home) settings_.home = g_get_home_dir();
  // A home given from outside (a test) is never mixed with the user's own configuration folder.
  if (settings_.config_home.empty()) {
    settings_.config_home = own_home ? std::filesystem::path(g_get_user_config_dir()) : settings_.home / ".config";
  }
}

void BrowserLinkActivity::start() {
  announce_host();
  std::lock_guard lock(start_mutex_);
  start_link();
}

// Each browser finds the host through a manifest in its own folder; the
// browsers installed as packages also read the system folders that a package
// of this program fills.
void BrowserLinkActivity::announce_host() {
  host_program_ = find_program_in(settings_.program_dirs, kBrowserHostProgramName);
  if (!host_program_) {
    host_problem_ = std::string("No browser can reach Sorvane: its browser host program (") + kBrowserHostProgramName +
                    ") was not found next to Sorvane or in /usr/libexec/sorvane";
    return;
  }
  if (settings_.home.empty() && settings_.config_home.empty()) return;
  try {
    const std::vector<std::string> failures =
        browser::write_user_host_manifests({settings_.home, settings_.config_home}, *host_program_);
    if (!failures.empty()) host_problem_ = kNotAnnounced + failures.front();
  } catch (const std::exception& error) {
    host_problem_ = kNotAnnounced + std::string(error.what());
  }
}

// Called with start_mutex_ held.
void BrowserLinkActivity::start_link() {
  last_start_ = std::chrono::steady_clock::now();
  try {
    listening_ = !link_.start();
  } catch (const std::exception&) {
    // A thread that cannot be made: the link's probe says it is not running.
    listening_ = false;
  }
}

ProbeReport BrowserLinkActivity::probe() {
  {
    std::lock_guard lock(start_mutex_);
    if (!listening_ && std::chrono::steady_clock::now() - last_start_ >= settings_.retry_gap) start_link();
  }
  browser::Probe seen = link_.probe();
  ProbeReport report{std::move(seen.domains), std::move(seen.active_domain), std::move(seen.error)};
  if (report.error == browser::kNoBrowserText) {
    report.error =
        host_problem_ ? *host_problem_ : no_browser_guidance(settings_.machine_root, packaged_extension_places());
  }
  return report;
}

std::size_t BrowserLinkActivity::close_tabs(const std::vector<std::string>& domains) {
  return static_cast<std::size_t>(link_.close_tabs(domains));
}

}  // namespace sorvane
