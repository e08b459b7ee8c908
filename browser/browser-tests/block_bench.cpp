// How soon a browser refuses a site once Sorvane blocks it: from the link's
// set_block_rules (what the program calls when the rule set changes) to the
// browser's window showing the block page in the tab open on that site. By
// then the extension has replaced its network rules (it does so before it
// switches tabs), so a new visit is refused too. Each run blocks the site,
// waits for the block page, lifts the block and waits for the page to come
// back. Not a test: see docs/performance.md ("Block page") for the command.

#include <cstring>

#include "real_browser.hpp"

namespace sorvane::browser::testing {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

using Clock = std::chrono::steady_clock;

bool wait_for_title(const std::string& display, const std::string& text, std::chrono::seconds limit) {
  for (auto end = Clock::now() + limit; !window_titled(display, text);) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

int run(const std::string& which, int runs) {
  BrowserBed bed;
  BrowserLink& link = bed.link;
  PageServer& pages = bed.pages;
  if (link.start()) return 1;
  const std::string port = std::to_string(pages.port());
  std::optional<BrowserProcess> browser;
  if (which == "chromium") {
    browser.emplace(chromium_command(bed), Env{bed.link_socket()}, bed.log);
    if (!open_chromium_tab(bed.profile, "http://open.test/drive")) return 1;
  } else {
    browser.emplace(firefox_command(bed, {"http://open.test:" + port + "/drive"}),
                    Env{{"HOME", bed.home.string()}, bed.link_socket()}, bed.log);
  }
  if (!eventually([&] { return link.probe().domains == Strings{"open.test"}; }, 120s)) {
    std::cerr << "the extension did not report the page: browsers connected " << link.browser_count() << ", front "
              << link.probe().active_domain.value_or("none") << "\n";
    return 1;
  }
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    link.set_block_rules({{"open.test", "Bench", BlockReason::Permanent, std::nullopt}});
    if (!wait_for_title(browser->display(), "open.test blocked by Sorvane", 30s)) {
      std::cerr << "run " << i + 1 << ": no block page\n";
      return 1;
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    link.set_block_rules({});
    if (!wait_for_title(browser->display(), "Sorvane test page on open.test", 30s)) return 1;
    std::this_thread::sleep_for(500ms);
  }
  std::cout << which << ": rule change to block page, ms:";
  for (double time : times) std::cout << ' ' << static_cast<int>(time);
  std::sort(times.begin(), times.end());
  const double median =
      times.size() % 2 ? times[times.size() / 2] : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
  std::cout << "\n" << which << ": median " << static_cast<int>(median) << " ms over " << runs << " runs\n";
  return 0;
}

}  // namespace
}  // namespace sorvane::browser::testing

int main(int argc, char** argv) {
  std::string which = "chromium";
  int runs = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--browser") == 0) which = argv[i + 1];
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (which != "chromium" && which != "firefox") {
    std::cerr << "usage: browser_block_bench [--browser chromium|firefox] [--runs N]\n";
    return 2;
  }
  return sorvane::browser::testing::run(which, runs);
}
