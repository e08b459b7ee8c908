// The real sorvane-helper writing the blocked sites into browser policies
// under a scratch root (--policy-root), in a network namespace of the test's
// own: Chromium-family managed files of its own, WebsiteFilter merged into
// Firefox's policies.json, both taken back when blocking ends, by
// remove-section, and never at the cost of the block or of another's file.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "contract/contract.hpp"
#include "files.hpp"
#include "test_support/private_namespaces.hpp"

namespace sorvane::helper {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kChromiumDir = "etc/chromium/policies/managed";
const std::string kChromeDir = "etc/opt/chrome/policies/managed";
const std::string kFirefoxFile = "etc/firefox/policies/policies.json";
const std::string kTheirFirefoxPolicies =
    R"({"policies": {"DisableTelemetry": true, "WebsiteFilter": {"Block": ["*://theirs.example/*"], )"
    R"("Exceptions": ["*://ok.example/*"]}}})"
    "\n";

std::string read_text(const fs::path& path) {
  const auto read = read_file(path);
  return read.ok() && read.value() ? *read.value() : std::string();
}
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
}

// Sends one request line on a new connection; the answer, parsed.
json request(const std::string& socket_path, const json& body) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string line = body.dump() + "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
      char byte;
      while (::recv(fd, &byte, 1, 0) == 1 && byte != '\n') answer += byte;
    }
  }
  ::close(fd);
  return json::parse(answer, nullptr, false);
}

json set_rules(std::vector<std::string> domains, bool active = true) {
  return {{"v", 1}, {"op", "set_rules"}, {"domains", domains}, {"active", active}};
}

int run_and_wait(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class BrowserPolicyProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the helper runs in a private network namespace";
    if (!test_support::enter_private_network()) GTEST_SKIP() << "cannot create a network namespace here";
    std::string pattern = (fs::temp_directory_path() / "sorvane-policy-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    root_ = dir_ / "root";
    // Chromium and Chrome set up (with the setup program's own file); Firefox with an admin's policies.
    write_text(root_ / kChromiumDir / "sorvane.json", "{\"DnsOverHttpsMode\": \"off\"}\n");
    fs::create_directories(root_ / kChromeDir);
    write_text(root_ / kFirefoxFile, kTheirFirefoxPolicies);
    write_text(dir_ / "hosts", "127.0.0.1 localhost\n");
  }

  void TearDown() override {
    stop(SIGKILL);
    if (HasFailure()) std::cerr << "--- helper log\n" << read_text(log());
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path log() const { return dir_ / "helper.log"; }
  std::string socket() const { return (dir_ / "helper.sock").string(); }
  fs::path state() const { return dir_ / "state"; }

  std::vector<std::string> paths_args() const {
    return {"--hosts", (dir_ / "hosts").string(), "--state-dir", state().string(), "--policy-root", root_.string()};
  }

  void start() {
    std::vector<std::string> args = {
        SORVANE_HELPER_BINARY,       "run",          "--socket", socket(), "--log", log().string(), "--allowed-users",
        (dir_ / "allowed").string(), "--no-listener"};
    for (const std::string& arg : paths_args()) args.push_back(arg);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    for (int i = 0; i < 250 && request(socket(), {{"v", 1}, {"op", "ping"}}).is_discarded(); ++i)
      std::this_thread::sleep_for(20ms);
  }

  void stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool set(std::vector<std::string> domains, bool active = true) {
    const json answer = request(socket(), set_rules(std::move(domains), active));
    EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
    return answer.value("ok", false);
  }

  json chromium_list(const std::string& dir) const {
    const fs::path file = root_ / dir / contract::kChromiumBlocklistPolicyFile;
    if (!fs::exists(file)) return "(no file)";
    return json::parse(read_text(file))["URLBlocklist"];
  }
  json firefox_block() const {
    return json::parse(read_text(root_ / kFirefoxFile))["policies"]["WebsiteFilter"]["Block"];
  }

  // Nothing of ours is left in any policy, and the admin's file is as it was.
  void expect_policies_taken_back() const {
    EXPECT_EQ(chromium_list(kChromiumDir), "(no file)");
    EXPECT_EQ(chromium_list(kChromeDir), "(no file)");
    EXPECT_EQ(json::parse(read_text(root_ / kFirefoxFile)), json::parse(kTheirFirefoxPolicies));
    EXPECT_EQ(read_text(root_ / kChromiumDir / "sorvane.json"), "{\"DnsOverHttpsMode\": \"off\"}\n");
    EXPECT_FALSE(fs::exists(state() / "browser-policies.json"));
  }

  fs::path dir_, root_;
  pid_t pid_ = -1;
};

TEST_F(BrowserPolicyProcessTest, TheBlockedSitesFollowTheListIntoEveryBrowsersPolicyAndOutAgain) {
  start();
  ASSERT_TRUE(set({"example.com", "www.example.com", "news.example"}));
  for (const std::string& dir : {kChromiumDir, kChromeDir}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(chromium_list(dir), (json{"example.com", "news.example"}));
    struct stat info {};
    ASSERT_EQ(::stat((root_ / dir / contract::kChromiumBlocklistPolicyFile).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_uid, 0u);
  }
  // A Chromium-family folder that does not exist (the browser is not set up) stays so.
  EXPECT_FALSE(fs::exists(root_ / "etc/brave"));
  const json firefox = json::parse(read_text(root_ / kFirefoxFile));
  EXPECT_EQ(firefox["policies"]["WebsiteFilter"]["Block"],
            (json{"*://theirs.example/*", "*://*.example.com/*", "*://*.news.example/*"}));
  EXPECT_EQ(firefox["policies"]["WebsiteFilter"]["Exceptions"], (json{"*://ok.example/*"}));
  EXPECT_EQ(firefox["policies"]["DisableTelemetry"], true);
  EXPECT_NE(read_text(dir_ / "hosts").find("example.com"), std::string::npos);

  ASSERT_TRUE(set({"news.example", "other.example"}));
  EXPECT_EQ(chromium_list(kChromeDir), (json{"news.example", "other.example"}));
  EXPECT_EQ(firefox_block(), (json{"*://theirs.example/*", "*://*.news.example/*", "*://*.other.example/*"}));

  // A policy file deleted by hand comes back at the next update.
  fs::remove(root_ / kChromiumDir / contract::kChromiumBlocklistPolicyFile);
  ASSERT_TRUE(set({"news.example", "other.example"}));
  EXPECT_EQ(chromium_list(kChromiumDir), (json{"news.example", "other.example"}));

  ASSERT_TRUE(set({"news.example", "other.example"}, false));
  expect_policies_taken_back();
  EXPECT_EQ(read_text(dir_ / "hosts"), "127.0.0.1 localhost\n");
}

// A helper killed while blocking leaves its policies; the next start keeps
// them and remove-section (uninstall) takes them out, by what it recorded.
TEST_F(BrowserPolicyProcessTest, RemoveSectionTakesBackWhatAKilledHelperLeft) {
  start();
  ASSERT_TRUE(set({"example.com"}));
  stop(SIGKILL);
  fs::remove(root_ / kChromeDir / contract::kChromiumBlocklistPolicyFile);
  start();  // the saved rules are put back at start, policies included
  EXPECT_EQ(chromium_list(kChromeDir), (json{"example.com"}));
  stop(SIGKILL);
  EXPECT_EQ(firefox_block(), (json{"*://theirs.example/*", "*://*.example.com/*"}));

  std::vector<std::string> args = {SORVANE_HELPER_BINARY, "remove-section"};
  for (const std::string& arg : paths_args()) args.push_back(arg);
  EXPECT_EQ(run_and_wait(args), 0);
  expect_policies_taken_back();
  EXPECT_EQ(read_text(dir_ / "hosts"), "127.0.0.1 localhost\n");
}

// A Firefox file that is not JSON and a Chromium path that is not a file are
// left exactly as they are, logged once however often the list is sent, and
// the sites are blocked through the hosts file all the same.
TEST_F(BrowserPolicyProcessTest, APolicyThatCannotBeWrittenNeverStopsTheBlockNorFloodsTheLog) {
  const std::string broken = "{\"policies\": {\"DisableTelemetry\": true,\n";
  write_text(root_ / kFirefoxFile, broken);
  fs::create_directories(root_ / kChromeDir / contract::kChromiumBlocklistPolicyFile);
  start();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(set({"example.com"}));
  EXPECT_NE(read_text(dir_ / "hosts").find("example.com"), std::string::npos);
  EXPECT_EQ(read_text(root_ / kFirefoxFile), broken);
  EXPECT_TRUE(fs::is_directory(root_ / kChromeDir / contract::kChromiumBlocklistPolicyFile));
  EXPECT_EQ(chromium_list(kChromiumDir), (json{"example.com"}));
  const std::string text = read_text(log());
  EXPECT_EQ(count_of(text, "is not valid JSON"), 1u) << text;
  EXPECT_EQ(count_of(text, "not a regular file"), 1u) << text;
  EXPECT_EQ(count_of(text, "written (1 domain)"), 1u) << text;

  // Repaired: written at the next update.
  write_text(root_ / kFirefoxFile, kTheirFirefoxPolicies);
  ASSERT_TRUE(set({"example.com"}));
  EXPECT_EQ(firefox_block(), (json{"*://theirs.example/*", "*://*.example.com/*"}));
  fs::remove(root_ / kChromeDir / contract::kChromiumBlocklistPolicyFile);
  ASSERT_TRUE(set({}, false));
  expect_policies_taken_back();
}

// Under systemd the helper may write only where the unit lets it: every
// policy folder must be inside its ReadWritePaths.
TEST(BrowserPolicyUnit, TheUnitLetsTheHelperWriteEveryPolicyFolder) {
  const std::string unit = read_text(SORVANE_HELPER_UNIT);
  ASSERT_NE(unit.find("\nProtectSystem=strict\n"), std::string::npos);
  const auto at = unit.find("\nReadWritePaths=");
  ASSERT_NE(at, std::string::npos);
  std::istringstream paths(unit.substr(at + 16, unit.find('\n', at + 1) - at - 16));
  std::vector<std::string> writable;
  for (std::string path; paths >> path;) writable.push_back(path);
  std::vector<std::string> folders(std::begin(contract::kChromiumManagedPolicyDirs),
                                   std::end(contract::kChromiumManagedPolicyDirs));
  folders.push_back(fs::path(contract::kFirefoxPoliciesFile).parent_path().string());
  for (const std::string& folder : folders) {
    const bool inside = std::any_of(writable.begin(), writable.end(), [&](const std::string& path) {
      return folder == path || folder.starts_with(path + "/");
    });
    EXPECT_TRUE(inside) << folder << " is read-only for the helper under its unit";
  }
}

}  // namespace
}  // namespace sorvane::helper
