// Runs the real sorvane-helper-setup as root against a temporary root with a
// systemctl stand-in that records its calls; the machine's own files are
// never touched. The test build (which also takes --root and --systemctl)
// is copied into a folder of each test's, with a stand-in helper beside it;
// the installed build is only run to see it refuse those options.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "embedded_files.hpp"
#include "helper/common/browser_policies.hpp"

namespace {

namespace fs = std::filesystem;

// Where the installed programs go, as configured for this tree.
const std::string kLibexec(sorvane::helper::setup::embedded::libexec_dir);

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_text(const fs::path& path, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
  // The line the Sorvane program shows when the exit code is not 0.
  [[nodiscard]] std::string last_error_line() const {
    std::string text = err;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const auto at = text.rfind('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
  }
};

// Where the install lock lives in a root; it stays between runs, as /run does.
const std::string kLockFolder = "run/sorvane-helper-setup";

// One file's kind, mode, owner and content, to compare whole trees (without the install lock).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().lexically_relative(root).string().starts_with(kLockFolder)) continue;
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    std::ostringstream line;
    line << std::oct << info.st_mode << std::dec << " " << info.st_uid << ":" << info.st_gid;
    if (S_ISREG(info.st_mode)) {
      // Programs by size and hash, so that a failure prints a readable difference.
      const auto content = read_text(entry.path());
      if (content.size() <= 4096) {
        line << " " << content;
      } else {
        line << " " << content.size() << " bytes, hash " << std::hash<std::string>{}(content);
      }
    }
    files[entry.path().lexically_relative(root).string()] = line.str();
  }
  return files;
}

class SetupProgram : public ::testing::Test {
 public:
  void SetUp() override {
    // The program refuses anyone but root, and the tests give files away to other owners.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    char name[] = "/tmp/sorvane-setup-test.XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    base_ = name;
    root_ = base_ / "root";
    fs::create_directories(root_ / "etc");
    fs::create_directories(root_ / "run");
    write_text(root_ / "etc/hosts", "127.0.0.1 localhost\n::1 localhost\n");
    systemctl_ = base_ / "systemctl";
    write_text(systemctl_,
               "#!/bin/sh\necho \"$*\" >> " + (base_ / "systemctl.log").string() +
                   "\nif [ \"$1\" = \"$SORVANE_TEST_FAILING_VERB\" ]; then echo \"Job for sorvane-helper.service "
                   "failed because the control process exited with error code.\" >&2; exit 1; fi\n",
               0755);
    // The "build": the setup program, and beside it the helper it installs,
    // owned by another user and writable by all, as a build output may be;
    // the helper records how it is run.
    setup_program_ = base_ / "build/sorvane-helper-setup";
    copy_program(TEST_SETUP_PROGRAM, setup_program_);
    helper_source_ = base_ / "build/sorvane-helper";
    write_helper_source("exit 0");
    ::unsetenv("SORVANE_TEST_FAILING_VERB");
    ::unsetenv("PKEXEC_UID");
  }

  static void copy_program(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(0755));
  }

  void TearDown() override {
    ::unsetenv("SORVANE_TEST_FAILING_VERB");
    if (!base_.empty()) fs::remove_all(base_);
  }

  void write_helper_source(const std::string& last_line) {
    write_text(helper_source_,
               "#!/bin/sh\necho \"$0 $*\" >> " + (base_ / "helper.log").string() + "\n" + last_line + "\n", 0777);
    ASSERT_EQ(::chown(helper_source_.c_str(), 65534, 65534), 0);
  }

  RunResult run(const std::string& args, const std::string& prefix = "") {
    return run_program(setup_program_, args, prefix);
  }
  RunResult run_program(const fs::path& program, const std::string& args, const std::string& prefix = "") {
    const auto out = base_ / "out.txt";
    const auto err = base_ / "err.txt";
    const std::string command = prefix + quoted(program.string()) + " " + args + " >" + quoted(out.string()) + " 2>" +
                                quoted(err.string()) + " </dev/null";
    const int status = std::system(command.c_str());
    RunResult result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_text(out);
    result.err = read_text(err);
    return result;
  }

  std::string test_options() const {
    return "--root " + quoted(root_.string()) + " --systemctl " + quoted(systemctl_.string());
  }

  RunResult install(uid_t user = 1000) { return run("install --user " + std::to_string(user) + " " + test_options()); }
  RunResult uninstall() { return run("uninstall " + test_options()); }
  RunResult refresh() { return run("refresh " + test_options()); }

  // What the package ships of the helper: its unit, where systemd's packaged
  // units are, its helper program and the extension's update manifest.
  void write_package() const {
    write_text(at("/usr/lib/systemd/system/sorvane-helper.service"), "[Service]\nExecStart=/x run\n");
    write_text(at(kLibexec + "/sorvane-helper"), "#!/bin/sh\nexit 0\n", 0755);
    write_text(at(std::string(sorvane::helper::setup::embedded::chromium_update_manifest)), "<gupdate/>\n");
  }

  std::string systemctl_calls() const { return read_text(base_ / "systemctl.log"); }
  fs::path at(const std::string& real_path) const { return root_ / fs::path(real_path).relative_path(); }

  // What the running helper leaves in /var/log: its log folder (which
  // systemd makes) with a rotated log, and the log file of an earlier version.
  void write_helper_logs() const {
    fs::create_directories(at("/var/log/sorvane-helper"));
    ::chmod(at("/var/log/sorvane-helper").c_str(), 0750);
    write_text(at("/var/log/sorvane-helper/helper.log"), "2026-12-17T05:00:00.000Z info: starting\n", 0640);
    write_text(at("/var/log/sorvane-helper/helper.log.1"), "2026-12-10T05:00:00.000Z info: starting\n", 0640);
    write_text(at("/var/log/sorvane-helper.log"), "an earlier version's log\n", 0640);
    write_text(at("/var/log/sorvane-helper.log.1"), "an earlier version's rotated log\n", 0640);
  }

  fs::path base_;
  fs::path root_;
  fs::path systemctl_;
  fs::path setup_program_;
  fs::path helper_source_;
};

// A private mount namespace in which this machine's / is read-only: a program
// that should refuse its command line can change nothing there even if it
// did not. Empty where namespaces are not available.
std::string read_only_machine_prefix() {
  if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0) return "";
  return "unshare -m --propagation private sh -c 'mount -o remount,bind,ro / && exec \"$0\" \"$@\"' ";
}

struct Meta {
  mode_t mode;
  uid_t uid;
  gid_t gid;
  bool operator==(const Meta&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Meta& meta) {
  return out << std::oct << meta.mode << std::dec << " " << meta.uid << ":" << meta.gid;
}
Meta meta_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return Meta{0, 0, 0};
  return Meta{info.st_mode, info.st_uid, info.st_gid};
}

nlohmann::json json_of(const fs::path& path) { return nlohmann::json::parse(read_text(path)); }

const nlohmann::json kOurFirefoxEntry = {{"Enabled", false}, {"Locked", true}};

TEST_F(SetupProgram, InstallLaysOutEveryFileAndUninstallLeavesTheRootAsItWas) {
  // An admin's own Chrome policy shares the managed directory with ours;
  // other logs share /var/log with the helper's.
  write_text(at("/etc/opt/chrome/policies/managed/admin.json"), "{\"HomepageLocation\": \"https://example.org/\"}\n");
  write_text(at("/var/log/sorvane-helper.logger"), "not ours\n");
  const auto before = snapshot(root_);
  const auto result = install(1000);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "sorvane-helper is installed and running\n");
  EXPECT_EQ(systemctl_calls(), "daemon-reload\nenable sorvane-helper.service\nrestart sorvane-helper.service\n");

  // Programs: root-owned copies, never the build output itself.
  EXPECT_EQ(read_text(at(kLibexec + "/sorvane-helper")), read_text(helper_source_));
  EXPECT_EQ(meta_of(at(kLibexec + "/sorvane-helper")), (Meta{S_IFREG | 0755, 0, 0}));
  EXPECT_EQ(read_text(at(kLibexec + "/sorvane-helper-setup")), read_text(setup_program_));
  EXPECT_EQ(meta_of(at(kLibexec + "/sorvane-helper-setup")), (Meta{S_IFREG | 0755, 0, 0}));
  EXPECT_EQ(meta_of(at(kLibexec)), (Meta{S_IFDIR | 0755, 0, 0}));

  const auto unit = read_text(at("/etc/systemd/system/sorvane-helper.service"));
  EXPECT_EQ(unit, read_text(CONFIGURED_UNIT));
  EXPECT_NE(unit.find("\nExecStart=" + kLibexec + "/sorvane-helper run\n"), std::string::npos);
  // The log folder is systemd's to make and keep writable: a log file named
  // in ReadWritePaths= leaves /var/log read-only while the file is missing.
  for (const char* line : {"NoNewPrivileges=yes", "ProtectHome=yes", "PrivateTmp=yes", "ProtectSystem=strict",
                           "ReadWritePaths=/etc", "LogsDirectory=sorvane-helper", "RuntimeDirectory=sorvane-helper",
                           "StateDirectory=sorvane-helper", "Restart=on-failure"}) {
    EXPECT_NE(unit.find("\n" + std::string(line) + "\n"), std::string::npos) << line;
  }
  EXPECT_NE(unit.find("\nRestrictAddressFamilies=AF_UNIX "), std::string::npos);
  EXPECT_EQ(meta_of(at("/etc/systemd/system/sorvane-helper.service")), (Meta{S_IFREG | 0644, 0, 0}));
  EXPECT_EQ(read_text(at("/usr/share/polkit-1/actions/com.kelo.sorvane.policy")), read_text(CONFIGURED_POLICY));

  EXPECT_EQ(read_text(at("/etc/sorvane-helper/allowed-users")),
            "# Users allowed to talk to sorvane-helper, one numeric uid per line (root always is).\n1000\n");
  // Which users use Sorvane is not for every local user to read.
  EXPECT_EQ(meta_of(at("/etc/sorvane-helper/allowed-users")), (Meta{S_IFREG | 0600, 0, 0}));
  EXPECT_EQ(read_text(at("/etc/logrotate.d/sorvane-helper")), read_text(LOGROTATE_RULE));
  EXPECT_EQ(meta_of(at("/etc/logrotate.d/sorvane-helper")), (Meta{S_IFREG | 0644, 0, 0}));
  EXPECT_EQ(meta_of(at("/var/lib/sorvane-helper")), (Meta{S_IFDIR | 0700, 0, 0}));
  EXPECT_EQ(meta_of(at("/run/sorvane-helper-setup")), (Meta{S_IFDIR | 0700, 0, 0}));
  EXPECT_EQ(meta_of(at("/run/sorvane-helper-setup/lock")), (Meta{S_IFREG | 0600, 0, 0}));

  const auto firefox = at("/etc/firefox/policies/policies.json");
  EXPECT_EQ(json_of(firefox), (nlohmann::json{{"policies", {{"DNSOverHTTPS", kOurFirefoxEntry}}}}));
  EXPECT_EQ(meta_of(firefox), (Meta{S_IFREG | 0644, 0, 0}));
  for (const char* path :
       {"/etc/chromium/policies/managed/sorvane.json", "/etc/opt/chrome/policies/managed/sorvane.json"}) {
    EXPECT_EQ(json_of(at(path)), (nlohmann::json{{"DnsOverHttpsMode", "off"}})) << path;
    EXPECT_EQ(meta_of(at(path)), (Meta{S_IFREG | 0644, 0, 0})) << path;
  }
  for (const auto& [path, line] : snapshot(root_)) {
    EXPECT_NE(fs::path(path).filename().string().front(), '.') << "temporary file left: " << path;
  }
  EXPECT_EQ(read_text(root_ / "etc/hosts"), "127.0.0.1 localhost\n::1 localhost\n");

  write_helper_logs();
  const auto removed = uninstall();
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out, "sorvane-helper is removed\n");
  EXPECT_EQ(systemctl_calls(),
            "daemon-reload\nenable sorvane-helper.service\nrestart sorvane-helper.service\n"
            "disable --now sorvane-helper.service\ndaemon-reload\n");
  // The helper ran from its installed copy, to give the hosts file back.
  EXPECT_EQ(read_text(base_ / "helper.log"),
            at(kLibexec + "/sorvane-helper").string() + " remove-section --hosts " + (root_ / "etc/hosts").string() +
                " --state-dir " + at("/var/lib/sorvane-helper").string() + " --policy-root " + root_.string() + "\n");
  EXPECT_EQ(snapshot(root_), before);

  // Nothing installed: nothing to stop, and still a success.
  const auto again = uninstall();
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(snapshot(root_), before);
}

TEST_F(SetupProgram, ASecondInstallChangesNothingButTheProgramsCopy) {
  ASSERT_EQ(install().exit_code, 0);
  auto first = snapshot(root_);
  const auto second = install();
  ASSERT_EQ(second.exit_code, 0) << second.err;
  auto after = snapshot(root_);
  EXPECT_EQ(after, first);
  // Each install restarts the service, so that a new helper build runs.
  EXPECT_EQ(systemctl_calls(),
            "daemon-reload\nenable sorvane-helper.service\nrestart sorvane-helper.service\n"
            "daemon-reload\nenable sorvane-helper.service\nrestart sorvane-helper.service\n");
}

TEST_F(SetupProgram, APackagesFilesAreLeftToThePackage) {
  // What a package ships: the unit in /usr/lib/systemd/system, the programs, the polkit action.
  write_text(at("/usr/lib/systemd/system/sorvane-helper.service"), "[Service]\nExecStart=/x run\n");
  write_text(at(kLibexec + "/sorvane-helper"), "#!/bin/sh\nexit 0\n", 0755);
  write_text(at(kLibexec + "/sorvane-helper-setup"), "packaged setup\n", 0755);
  write_text(at("/usr/share/polkit-1/actions/com.kelo.sorvane.policy"), "<policyconfig/>\n");
  const auto before = snapshot(root_);

  // Even run from a build, with a helper beside it, the package's helper is the one.
  const auto installed = install();
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(installed.err, "");
  EXPECT_EQ(systemctl_calls(), "daemon-reload\nenable sorvane-helper.service\nrestart sorvane-helper.service\n");
  EXPECT_FALSE(fs::exists(at("/etc/systemd/system/sorvane-helper.service")));
  EXPECT_EQ(read_text(at(kLibexec + "/sorvane-helper")), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(read_text(at(kLibexec + "/sorvane-helper-setup")), "packaged setup\n");
  EXPECT_EQ(read_text(at("/usr/share/polkit-1/actions/com.kelo.sorvane.policy")), "<policyconfig/>\n");
  EXPECT_NE(read_text(at("/etc/sorvane-helper/allowed-users")).find("\n1000\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(at("/etc/chromium/policies/managed/sorvane.json")));

  const auto removed = uninstall();
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(snapshot(root_), before);
  EXPECT_EQ(systemctl_calls().substr(systemctl_calls().rfind("restart")),
            "restart sorvane-helper.service\ndisable --now sorvane-helper.service\ndaemon-reload\n");

  // Without its helper the package is broken: said so, nothing changed.
  fs::remove(at(kLibexec + "/sorvane-helper"));
  const auto broken = snapshot(root_);
  const auto failed = install();
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.last_error_line(), "Could not find the helper program of the package: " +
                                          at(kLibexec + "/sorvane-helper").string() + ": No such file or directory");
  EXPECT_EQ(snapshot(root_), broken);
}

TEST_F(SetupProgram, ThePackagesRemovalKeepsTheAllowedUsersAndTheLogUntilPurge) {
  write_text(at("/usr/lib/systemd/system/sorvane-helper.service"), "[Service]\nExecStart=/x run\n");
  write_text(at(kLibexec + "/sorvane-helper"), "#!/bin/sh\nexit 0\n", 0755);
  write_text(at("/etc/logrotate.d/sorvane-helper"), "the package's rule\n");
  fs::create_directories(at("/var/log"));
  const auto before = snapshot(root_);
  ASSERT_EQ(install(1000).exit_code, 0);
  ASSERT_EQ(install(1001).exit_code, 0);
  const auto allowed = read_text(at("/etc/sorvane-helper/allowed-users"));
  write_helper_logs();
  const auto logs_before = snapshot(at("/var/log"));
  const auto hosts = read_text(root_ / "etc/hosts");
  write_text(root_ / "etc/hosts", hosts +
                                      "# BEGIN sorvane-helper (managed by Sorvane; do not edit)\n"
                                      "127.83.86.1 example.com\n# END sorvane-helper\n");

  // Under pkexec a user removes the helper whole: the option is refused.
  const auto through_pkexec = run("uninstall --keep-configuration " + test_options(), "PKEXEC_UID=1000 ");
  EXPECT_EQ(through_pkexec.exit_code, 2);
  EXPECT_EQ(through_pkexec.last_error_line().rfind(
                "sorvane-helper-setup: --keep-configuration is not taken through pkexec (usage", 0),
            0u)
      << through_pkexec.err;
  EXPECT_TRUE(fs::exists(at("/var/lib/sorvane-helper")));

  // The package's prerm: the block is lifted and the state goes, the
  // allowed users and the logs stay.
  const auto removed = run("uninstall --keep-configuration " + test_options());
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(read_text(root_ / "etc/hosts"), hosts);
  EXPECT_FALSE(fs::exists(at("/var/lib/sorvane-helper")));
  EXPECT_FALSE(fs::exists(at("/etc/chromium/policies/managed/sorvane.json")));
  EXPECT_EQ(read_text(at("/etc/sorvane-helper/allowed-users")), allowed);
  EXPECT_EQ(meta_of(at("/etc/sorvane-helper/allowed-users")), (Meta{S_IFREG | 0600, 0, 0}));
  EXPECT_EQ(snapshot(at("/var/log")), logs_before);
  EXPECT_EQ(read_text(at("/etc/logrotate.d/sorvane-helper")), "the package's rule\n");

  // Installed again, both users may use the helper at once.
  ASSERT_EQ(install(1000).exit_code, 0);
  EXPECT_EQ(read_text(at("/etc/sorvane-helper/allowed-users")), allowed);
  // A removal without the option (a user's, through pkexec) takes all of it.
  const auto whole = run("uninstall " + test_options(), "PKEXEC_UID=1000 ");
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_EQ(snapshot(root_), before);
}

// After an upgrade the package's postinst has the setup program write again
// what an earlier version's install wrote, so that a user who allowed the
// helper then gets this version's browser policies without authorising
// again. Who is allowed stays as it is, and systemd is the postinst's.
TEST_F(SetupProgram, ARefreshWritesWhatAnEarlierInstallWroteAndKeepsWhoIsAllowed) {
  write_package();
  ASSERT_EQ(install(1000).exit_code, 0);
  ASSERT_EQ(install(1001).exit_code, 0);
  const auto as_installed = snapshot(root_);
  const auto calls = systemctl_calls();

  // An earlier version's install: no extension in Chromium's policy, no
  // policy for Chrome, no Firefox entry, and the allowed users readable by all.
  write_text(at("/etc/chromium/policies/managed/sorvane.json"), "{\"DnsOverHttpsMode\": \"off\"}\n");
  fs::remove(at("/etc/opt/chrome/policies/managed/sorvane.json"));
  fs::remove(at("/etc/firefox/policies/policies.json"));
  ::chmod(at("/etc/sorvane-helper/allowed-users").c_str(), 0644);
  const auto refreshed = refresh();
  ASSERT_EQ(refreshed.exit_code, 0) << refreshed.err;
  EXPECT_EQ(refreshed.err, "");
  EXPECT_EQ(refreshed.out, "sorvane-helper's files are refreshed\n");
  EXPECT_EQ(snapshot(root_), as_installed);
  EXPECT_EQ(systemctl_calls(), calls);

  // An admin who took a user out by hand is not overruled.
  const std::string edited = "# Users allowed to talk to sorvane-helper\n1001\n";
  write_text(at("/etc/sorvane-helper/allowed-users"), edited, 0600);
  ASSERT_EQ(refresh().exit_code, 0);
  EXPECT_EQ(read_text(at("/etc/sorvane-helper/allowed-users")), edited);

  // Uninstall takes back what the refresh wrote.
  ASSERT_EQ(uninstall().exit_code, 0);
  EXPECT_FALSE(fs::exists(at("/etc/opt/chrome/policies/managed/sorvane.json")));
  EXPECT_FALSE(fs::exists(at("/etc/firefox/policies/policies.json")));
  EXPECT_FALSE(fs::exists(at("/var/lib/sorvane-helper")));
}

// A refresh allows no one: it is refused through pkexec (where a user would
// install instead), takes no option, and does nothing where the helper is
// not installed.
TEST_F(SetupProgram, ARefreshChangesNothingWhereItIsNotThePackagesToAsk) {
  struct Case {
    const char* name;
    bool installed;
    std::string args;
    std::string prefix;
    int exit_code;
    std::string message_start;  // stdout when it succeeds, else the last line of stderr
  };
  const Case cases[] = {
      {"not installed", false, "", "", 0, "sorvane-helper is not installed; nothing to refresh\n"},
      {"through pkexec", true, "", "PKEXEC_UID=1000 ", 2,
       "sorvane-helper-setup: refresh is not taken through pkexec (usage"},
      {"through pkexec by root", true, "", "PKEXEC_UID=0 ", 2,
       "sorvane-helper-setup: refresh is not taken through pkexec (usage"},
      {"a user named", true, "--user 1002 ", "", 2, "sorvane-helper-setup: unknown option --user for refresh"},
      {"the package's removal option", true, "--keep-configuration ", "", 2,
       "sorvane-helper-setup: unknown option --keep-configuration for refresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    write_package();
    if (c.installed) {
      ASSERT_EQ(install(1000).exit_code, 0);
      write_text(at("/etc/chromium/policies/managed/sorvane.json"), "{\"DnsOverHttpsMode\": \"off\"}\n");
      ::chmod(at("/etc/sorvane-helper/allowed-users").c_str(), 0644);
    }
    const auto before = snapshot(root_);
    const auto calls = systemctl_calls();
    const auto result = run("refresh " + c.args + test_options(), c.prefix);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(result.out, c.message_start);
    } else {
      EXPECT_EQ(result.last_error_line().rfind(c.message_start, 0), 0u) << result.err;
    }
    EXPECT_EQ(snapshot(root_), before);
    EXPECT_EQ(systemctl_calls(), calls);
  }
}

TEST_F(SetupProgram, AllowedUsersAreMergedAndKept) {
  write_text(at("/etc/sorvane-helper/allowed-users"), "# ours\n1001\n  1002  \n1003 # bob\n# 1000 commented out");
  ASSERT_EQ(install(1000).exit_code, 0);
  EXPECT_EQ(read_text(at("/etc/sorvane-helper/allowed-users")),
            "# ours\n1001\n  1002  \n1003 # bob\n# 1000 commented out\n1000\n");
  EXPECT_EQ(meta_of(at("/etc/sorvane-helper/allowed-users")), (Meta{S_IFREG | 0600, 0, 0}));
  const auto text = read_text(at("/etc/sorvane-helper/allowed-users"));
  ASSERT_EQ(install(1002).exit_code, 0);
  ASSERT_EQ(install(1003).exit_code, 0);
  ASSERT_EQ(install(1000).exit_code, 0);
  EXPECT_EQ(read_text(at("/etc/sorvane-helper/allowed-users")), text);
  EXPECT_EQ(meta_of(at("/etc/sorvane-helper/allowed-users")), (Meta{S_IFREG | 0600, 0, 0}));

  // A file that an earlier version left readable by all is made root's alone,
  // even when the user is listed already.
  ::chmod(at("/etc/sorvane-helper/allowed-users").c_str(), 0644);
  ASSERT_EQ(install(1000).exit_code, 0);
  EXPECT_EQ(read_text(at("/etc/sorvane-helper/allowed-users")), text);
  EXPECT_EQ(meta_of(at("/etc/sorvane-helper/allowed-users")), (Meta{S_IFREG | 0600, 0, 0}));

  ASSERT_EQ(uninstall().exit_code, 0);
  EXPECT_FALSE(fs::exists(at("/etc/sorvane-helper")));
}

TEST_F(SetupProgram, InstallsAtTheSameTimeTakeTurns) {
  // Each install reads the allowed users and writes them back; run side by
  // side without turns, one user's line would be lost.
  std::string script;
  for (uid_t user = 2001; user <= 2008; ++user) {
    script += quoted(setup_program_.string()) + " install --user " + std::to_string(user) + " " + test_options() +
              " >/dev/null 2>&1 & ";
  }
  script += "wait";
  const std::string& all = script;
  ASSERT_EQ(std::system(("sh -c " + quoted(all)).c_str()), 0);
  const auto text = read_text(at("/etc/sorvane-helper/allowed-users"));
  for (uid_t user = 2001; user <= 2008; ++user) {
    EXPECT_NE(text.find("\n" + std::to_string(user) + "\n"), std::string::npos) << user << " missing from:\n" << text;
  }
}

TEST_F(SetupProgram, FirefoxPoliciesOfOthersAreKeptAndOursTakenBackExactly) {
  struct Case {
    const char* name;
    nlohmann::ordered_json original;
  };
  const Case cases[] = {
      {"other keys only",
       {{"policies", {{"DisableTelemetry", true}, {"Homepage", {{"URL", "https://example.org/"}}}}}, {"comment", 1}}},
      {"their own DNSOverHTTPS",
       {{"policies",
         {{"DNSOverHTTPS", {{"Enabled", true}, {"ProviderURL", "https://doh.example/q"}}},
          {"DisableTelemetry", true}}}}},
      {"no policies object", {{"x-managed-by", "admin"}}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const auto file = at("/etc/firefox/policies/policies.json");
    const std::string original_text = test_case.original.dump(4) + "\n";
    write_text(file, original_text, 0640);
    ASSERT_EQ(::chown(file.c_str(), 0, 4), 0);

    ASSERT_EQ(install().exit_code, 0);
    auto installed = nlohmann::json::parse(original_text);
    installed["policies"]["DNSOverHTTPS"] = kOurFirefoxEntry;
    EXPECT_EQ(json_of(file), installed);
    EXPECT_EQ(meta_of(file), (Meta{S_IFREG | 0640, 0, 4}));
    // A second install must not take our own entry for what was there before.
    ASSERT_EQ(install().exit_code, 0);
    EXPECT_EQ(json_of(file), installed);

    ASSERT_EQ(uninstall().exit_code, 0);
    auto expected = nlohmann::json::parse(original_text);
    if (!expected.contains("policies")) expected["policies"] = nlohmann::json::object();
    EXPECT_EQ(json_of(file), expected);
    EXPECT_EQ(meta_of(file), (Meta{S_IFREG | 0640, 0, 4}));
    fs::remove(file);
  }
}

TEST_F(SetupProgram, AnEntryChangedByTheAdminAfterInstallIsTheirs) {
  ASSERT_EQ(install().exit_code, 0);
  const auto file = at("/etc/firefox/policies/policies.json");
  const nlohmann::json theirs = {{"policies", {{"DNSOverHTTPS", {{"Enabled", false}}}}}};
  write_text(file, theirs.dump());
  ASSERT_EQ(uninstall().exit_code, 0);
  EXPECT_EQ(json_of(file), theirs);
}

TEST_F(SetupProgram, AFirefoxPolicyFileThatDoesNotParseIsLeftAlone) {
  const auto file = at("/etc/firefox/policies/policies.json");
  const std::string broken = "{ \"policies\": { \"DisableTelemetry\": true, }\n";
  write_text(file, broken);
  const auto result = install();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err,
            "Warning: Left /etc/firefox/policies/policies.json untouched because it is not valid JSON; Firefox may "
            "still resolve names over HTTPS and skip the blocked sites list\n");
  EXPECT_EQ(read_text(file), broken);
  // Chromium's is still written.
  EXPECT_TRUE(fs::exists(at("/etc/chromium/policies/managed/sorvane.json")));

  const auto removed = uninstall();
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(read_text(file), broken);
}

TEST_F(SetupProgram, UninstallGivesTheHostsFileBackWithoutTheSection) {
  ASSERT_EQ(install().exit_code, 0);
  const auto hosts = root_ / "etc/hosts";
  const std::string kept_before = "127.0.0.1 localhost\n# a comment of the admin\n";
  const std::string kept_after = "192.0.2.7 printer.lan\n";
  write_text(hosts,
             kept_before +
                 "# BEGIN sorvane-helper (managed by Sorvane; do not edit)\n127.0.0.1 example.com\n::1 example.com\n"
                 "# END sorvane-helper\n" +
                 kept_after,
             0604);
  ASSERT_EQ(::chown(hosts.c_str(), 0, 4), 0);

  struct Case {
    const char* helper_ending;  // how the installed helper's remove-section ends
    bool warned;
  };
  // The helper stand-in removes nothing, so the section is gone through the
  // direct removal both times; a failing helper is also reported.
  for (const Case& test_case : {Case{"exit 0", false}, Case{"echo 'cannot open hosts' >&2; exit 3", true}}) {
    SCOPED_TRACE(test_case.helper_ending);
    write_helper_source(test_case.helper_ending);
    ASSERT_EQ(install().exit_code, 0);
    write_text(hosts,
               kept_before +
                   "# BEGIN sorvane-helper (managed by Sorvane; do not edit)\n127.0.0.1 a.example\n"
                   "# END sorvane-helper\n" +
                   kept_after,
               0604);
    const auto result = uninstall();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(read_text(hosts), kept_before + kept_after);
    EXPECT_EQ(meta_of(hosts), (Meta{S_IFREG | 0604, 0, 4}));
    EXPECT_EQ(result.err.find("Warning: The helper could not remove its hosts section (") == 0, test_case.warned)
        << result.err;
    if (test_case.warned) {
      EXPECT_NE(result.err.find("exited with status 3: cannot open hosts"), std::string::npos);
    }
  }
}

TEST_F(SetupProgram, ABeginLineWithoutEndDoesNotStopUninstall) {
  // The helper's own rule: the begin line goes, with only the mapping lines
  // of its form that follow; the admin's lines stay. Here the installed
  // helper cannot run, so the setup program removes it itself.
  ASSERT_EQ(install().exit_code, 0);
  fs::remove(at(kLibexec + "/sorvane-helper"));
  const auto hosts = root_ / "etc/hosts";
  write_text(hosts,
             "127.0.0.1 localhost\n# BEGIN sorvane-helper (managed by Sorvane; do not edit)\n192.0.2.7 printer.lan\n");
  const auto result = uninstall();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_text(hosts), "127.0.0.1 localhost\n192.0.2.7 printer.lan\n");
  // and uninstall went on to the end.
  for (const char* path :
       {"/etc/sorvane-helper", "/var/lib/sorvane-helper", "/etc/chromium/policies/managed/sorvane.json",
        "/etc/firefox/policies/policies.json", "/etc/systemd/system/sorvane-helper.service"}) {
    EXPECT_FALSE(fs::exists(at(path))) << path;
  }
}

// The hosts file is written the helper's way: a link is followed and kept,
// the file it leads to keeps its mode and owner.
TEST_F(SetupProgram, UninstallKeepsASymbolicLinkAtTheHostsFile) {
  ASSERT_EQ(install().exit_code, 0);
  const auto real_hosts = root_ / "etc/hosts.real";
  write_text(real_hosts,
             "127.0.0.1 localhost\n# BEGIN sorvane-helper (managed by Sorvane; do not edit)\n"
             "127.83.86.1 a.example www.a.example\n# END sorvane-helper\n",
             0640);
  ASSERT_EQ(::chown(real_hosts.c_str(), 0, 4), 0);
  fs::remove(root_ / "etc/hosts");
  fs::create_symlink("hosts.real", root_ / "etc/hosts");
  const auto result = uninstall();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(fs::is_symlink(root_ / "etc/hosts"));
  EXPECT_EQ(read_text(real_hosts), "127.0.0.1 localhost\n");
  EXPECT_EQ(meta_of(real_hosts), (Meta{S_IFREG | 0640, 0, 4}));
}

TEST_F(SetupProgram, AHostsFileMountedOverIsRewrittenInPlace) {
  ASSERT_EQ(install().exit_code, 0);
  const auto outside = base_ / "mounted-hosts";
  write_text(outside,
             "127.0.0.1 localhost\n# BEGIN sorvane-helper (managed by Sorvane; do not edit)\n"
             "127.0.0.1 a.example\n# END sorvane-helper\n");
  const std::string prefix = "unshare -m sh -c 'mount --bind " + outside.string() + " " +
                             (root_ / "etc/hosts").string() + " && exec \"$0\" \"$@\"' ";
  if (std::system(("unshare -m true >/dev/null 2>&1")) != 0) GTEST_SKIP() << "no private mount namespace here";
  const auto result = run("uninstall " + test_options(), prefix);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_text(outside), "127.0.0.1 localhost\n");
}

TEST_F(SetupProgram, AnUnreadableInstallRecordIsSetAsideNotOverwritten) {
  ASSERT_EQ(install().exit_code, 0);
  const auto record = at("/var/lib/sorvane-helper/setup-record.json");
  const std::string broken = "{\"created_directories\": [\"/usr/loc";
  write_text(record, broken, 0600);
  const auto again = install();
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.err.find("Warning: Set aside an unreadable install record as " + record.string() + ".corrupt-"),
            std::string::npos)
      << again.err;
  std::vector<fs::path> set_aside_copies;
  for (const auto& entry : fs::directory_iterator(record.parent_path())) {
    if (entry.path().filename().string().starts_with("setup-record.json.corrupt-")) {
      set_aside_copies.push_back(entry.path());
    }
  }
  ASSERT_EQ(set_aside_copies.size(), 1u);
  EXPECT_EQ(read_text(set_aside_copies.front()), broken);
  EXPECT_NO_THROW(nlohmann::json::parse(read_text(record)));  // a new record in its place
}

class SetupFailures : public SetupProgram {};

TEST_F(SetupFailures, EachFailureNamesItsStepAndReason) {
  // Each case runs in a fresh root; `expected` is the last line on stderr.
  struct Case {
    std::string name;
    std::function<void(SetupProgram&)> prepare;
    std::function<std::string(const SetupProgram&)> expected;
    bool root_untouched;
  };
  const std::vector<Case> cases = {
      {"missing helper", [](SetupProgram& t) { fs::remove(t.helper_source_); },
       [](const SetupProgram& t) {
         return "Could not read the helper program: " + t.helper_source_.string() + ": No such file or directory";
       },
       true},
      {"helper is a directory",
       [](SetupProgram& t) {
         fs::remove(t.helper_source_);
         fs::create_directory(t.helper_source_);
       },
       [](const SetupProgram& t) {
         return "Could not read the helper program: " + t.helper_source_.string() + ": not a regular file";
       },
       true},
      {"empty helper", [](SetupProgram& t) { write_text(t.helper_source_, ""); },
       [](const SetupProgram& t) {
         return "Could not read the helper program: " + t.helper_source_.string() + ": the file is empty";
       },
       true},
      {"helper that is not executable", [](SetupProgram& t) { fs::permissions(t.helper_source_, fs::perms(0644)); },
       [](const SetupProgram& t) {
         return "Could not read the helper program: " + t.helper_source_.string() + ": not an executable program";
       },
       true},
      {"a file where /var should be", [](SetupProgram& t) { write_text(t.root_ / "var", "x"); },
       [](const SetupProgram& t) {
         return "Could not create /var/lib/sorvane-helper: " + (t.root_ / "var").string() + ": not a directory";
       },
       true},
      {"systemd cannot start it", [](SetupProgram&) { ::setenv("SORVANE_TEST_FAILING_VERB", "restart", 1); },
       [](const SetupProgram& t) {
         return "Could not start sorvane-helper.service: " + t.systemctl_.string() +
                " restart sorvane-helper.service exited with status 1: Job for sorvane-helper.service failed "
                "because the control process exited with error code.";
       },
       false},
      {"no systemctl", [](SetupProgram& t) { fs::remove(t.systemctl_); },
       [](const SetupProgram& t) {
         return "Could not reload systemd's units: cannot run " + t.systemctl_.string() + ": No such file or directory";
       },
       false},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    TearDown();
    SetUp();
    test_case.prepare(*this);
    const auto before = snapshot(root_);
    const auto result = install();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.last_error_line(), test_case.expected(*this));
    if (test_case.root_untouched) {
      EXPECT_EQ(snapshot(root_), before);
    }
  }
}

TEST_F(SetupFailures, AServiceThatCannotBeStoppedKeepsItsFilesForAnotherTry) {
  ASSERT_EQ(install().exit_code, 0);
  const auto installed = snapshot(root_);
  ::setenv("SORVANE_TEST_FAILING_VERB", "disable", 1);
  const auto result = uninstall();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.last_error_line(), "Could not stop and disable sorvane-helper.service: " + systemctl_.string() +
                                          " disable --now sorvane-helper.service exited with status 1: Job for "
                                          "sorvane-helper.service failed because the control process exited with "
                                          "error code.");
  EXPECT_EQ(snapshot(root_), installed);
}

TEST_F(SetupProgram, ALinkedFirefoxPolicyFileIsLeftAlone) {
  const auto file = at("/etc/firefox/policies/policies.json");
  fs::create_directories(file.parent_path());
  fs::create_symlink("../../../elsewhere/policies.json", file);
  const auto result = install();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(
      result.err.rfind("Warning: Left /etc/firefox/policies/policies.json untouched because it is a symbolic link", 0),
      0u)
      << result.err;
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
}

TEST_F(SetupProgram, AFirefoxPolicyFileLinkedAfterInstallIsReportedOnUninstall) {
  ASSERT_EQ(install().exit_code, 0);
  // Someone moved our policies.json elsewhere and linked it back: ours is
  // still in force behind the link, and uninstall must not write through it.
  const auto file = at("/etc/firefox/policies/policies.json");
  const auto moved = base_ / "elsewhere/policies.json";
  fs::create_directories(moved.parent_path());
  fs::rename(file, moved);
  fs::create_symlink(moved, file);
  const auto policy_text = read_text(moved);

  const auto result = uninstall();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err,
            "Warning: Left /etc/firefox/policies/policies.json untouched because it is a symbolic link; remove its "
            "\"DNSOverHTTPS\" entry by hand if Sorvane added it\n");
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(read_text(moved), policy_text);
}

TEST_F(SetupFailures, AnInstallThatFailedHalfwayIsTakenBackByUninstall) {
  // Chrome's managed "directory" is a file: the install stops at the browser policies.
  write_text(at("/etc/opt/chrome/policies/managed"), "not a directory\n");
  const auto before = snapshot(root_);
  const auto result = install();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.last_error_line(), "Could not turn off DNS over HTTPS in the browsers' policies: " +
                                          at("/etc/opt/chrome/policies/managed").string() + ": not a directory");
  EXPECT_TRUE(fs::exists(at("/etc/chromium/policies/managed/sorvane.json")));
  EXPECT_EQ(systemctl_calls(), "");
  const auto removed = uninstall();
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(snapshot(root_), before);
}

TEST_F(SetupFailures, AReadOnlyRootIsReported) {
  if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private mount namespace here";
  const std::string prefix =
      "unshare -m sh -c 'mount --bind -o ro " + root_.string() + " " + root_.string() + " && exec \"$0\" \"$@\"' ";
  // The first run on this root cannot even make its lock; a later one, whose
  // lock is there, stops at the first file of its own.
  const auto first = run("install --user 1000 " + test_options(), prefix);
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_EQ(first.last_error_line(), "Could not take the install lock /run/sorvane-helper-setup/lock: " +
                                         at("/run/sorvane-helper-setup").string() + ": Read-only file system");
  EXPECT_FALSE(fs::exists(at("/run/sorvane-helper-setup")));

  ASSERT_EQ(uninstall().exit_code, 0);
  const auto before = snapshot(root_);
  const auto later = run("install --user 1000 " + test_options(), prefix);
  EXPECT_EQ(later.exit_code, 1);
  EXPECT_EQ(later.last_error_line(),
            "Could not create /var/lib/sorvane-helper: " + (root_ / "var").string() + ": Read-only file system");
  EXPECT_EQ(snapshot(root_), before);
}

TEST_F(SetupFailures, WrongCommandLinesAndOrdinaryUsersAreRefused) {
  struct Case {
    std::string args;
    int exit_code;
    std::string message_start;
  };
  const std::string systemctl = quoted(systemctl_.string());
  const std::vector<Case> cases = {
      {"", 2, "sorvane-helper-setup: no action given (usage (test build): "},
      {"reinstall", 2, "sorvane-helper-setup: unknown action reinstall (usage (test build): "},
      {"install " + test_options(), 2, "sorvane-helper-setup: install needs --user UID"},
      {"install --user alice " + test_options(), 2, "sorvane-helper-setup: --user needs a numeric uid, not alice"},
      {"install --user 1000 --helper-binary " + quoted(helper_source_.string()) + " " + test_options(), 2,
       "sorvane-helper-setup: unknown option --helper-binary for install"},
      {"install --user 1000 --root " + quoted(root_.string()), 2,
       "sorvane-helper-setup: the test build needs --root and --systemctl"},
      {"uninstall --systemctl " + systemctl, 2, "sorvane-helper-setup: the test build needs --root and --systemctl"},
      {"uninstall --user 1000 " + test_options(), 2, "sorvane-helper-setup: unknown option --user for uninstall"},
      {"install --user 1000 --keep-configuration " + test_options(), 2,
       "sorvane-helper-setup: unknown option --keep-configuration for install"},
      {"uninstall --root", 2, "sorvane-helper-setup: --root needs a value"},
      {"uninstall --root root --systemctl " + systemctl, 2, "sorvane-helper-setup: --root needs an absolute path"},
      {"uninstall --root " + quoted((root_ / "missing").string()) + " --systemctl " + systemctl, 1,
       "the root " + (root_ / "missing").string() + " is not a directory"},
  };
  const auto before = snapshot(root_);
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.args);
    const auto result = run(test_case.args);
    EXPECT_EQ(result.exit_code, test_case.exit_code);
    EXPECT_EQ(result.last_error_line().rfind(test_case.message_start, 0), 0u) << result.err;
  }
  // A copy that another user can reach, wherever the build directory is.
  const auto reachable = base_ / "for-nobody/sorvane-helper-setup";
  copy_program(setup_program_, reachable);
  fs::permissions(base_, fs::perms(0711));
  fs::permissions(reachable.parent_path(), fs::perms(0755));
  const auto as_nobody = run_program(reachable, "install --user 1000 " + test_options(),
                                     "setpriv --reuid=65534 --regid=65534 --clear-groups ");
  EXPECT_EQ(as_nobody.exit_code, 1);
  EXPECT_EQ(as_nobody.last_error_line(), "sorvane-helper-setup must run as root (through pkexec)");
  EXPECT_EQ(snapshot(root_), before);
  EXPECT_EQ(systemctl_calls(), "");
}

TEST_F(SetupFailures, TheTestBuildDoesNotWorkOnThisComputersRoot) {
  // Run where / is read-only, so that a program that wrongly went ahead could change nothing.
  const std::string prefix = read_only_machine_prefix();
  if (prefix.empty()) GTEST_SKIP() << "no private mount namespace here";
  for (const std::string root : {"/", "/tmp/.."}) {
    SCOPED_TRACE(root);
    for (const std::string action : {"install --user 1000", "uninstall"}) {
      const auto result = run(action + " --root " + root + " --systemctl " + quoted(systemctl_.string()), prefix);
      EXPECT_EQ(result.exit_code, 2);
      EXPECT_EQ(
          result.last_error_line().rfind("sorvane-helper-setup: the test build does not work on this computer's /", 0),
          0u)
          << result.err;
    }
  }
  EXPECT_EQ(systemctl_calls(), "");
}

TEST_F(SetupFailures, TheInstalledProgramTakesNothingThatChangesWhatRootDoes) {
  // pkexec runs the installed program as root for whoever asked: no option
  // may name another root, another systemctl or another helper. Run where
  // this machine's / is read-only, and with a test root and a systemctl
  // stand-in, so that a program that took them could change nothing.
  const std::string prefix = read_only_machine_prefix();
  if (prefix.empty()) GTEST_SKIP() << "no private mount namespace here";
  const std::string root = " --root " + quoted(root_.string());
  const std::string systemctl = " --systemctl " + quoted(systemctl_.string());
  const std::string helper = " --helper-binary " + quoted(helper_source_.string());
  const std::string usage =
      " (usage: sorvane-helper-setup install [--user UID] | uninstall [--keep-configuration] | refresh)";
  struct Case {
    std::string args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"install --user 1000" + helper + root + systemctl, "unknown option --helper-binary for install"},
      {"install --user 1000" + root + systemctl, "unknown option --root for install"},
      {"install" + systemctl + root + " --user 1000", "unknown option --systemctl for install"},
      {"uninstall" + root + systemctl, "unknown option --root for uninstall"},
      {"uninstall" + systemctl + root, "unknown option --systemctl for uninstall"},
      {"uninstall --root", "unknown option --root for uninstall"},
      {"refresh" + root + systemctl, "unknown option --root for refresh"},
      {"refresh" + systemctl, "unknown option --systemctl for refresh"},
  };
  const auto before = snapshot(root_);
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.args);
    const auto result = run_program(PRODUCTION_SETUP_PROGRAM, test_case.args, prefix);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err, "sorvane-helper-setup: " + test_case.message + usage + "\n");
  }
  // A refresh writes root's files for the package, never for whoever asks through pkexec.
  const auto through_pkexec = run_program(PRODUCTION_SETUP_PROGRAM, "refresh", "PKEXEC_UID=1000 " + prefix);
  EXPECT_EQ(through_pkexec.exit_code, 2);
  EXPECT_EQ(through_pkexec.err, "sorvane-helper-setup: refresh is not taken through pkexec" + usage + "\n");
  EXPECT_EQ(snapshot(root_), before);
  EXPECT_TRUE(fs::is_empty(root_ / "run"));
  EXPECT_EQ(systemctl_calls(), "");
  EXPECT_FALSE(fs::exists(base_ / "helper.log"));
}

TEST_F(SetupProgram, PkexecsCallerIsTheUserAllowed) {
  struct Case {
    std::string pkexec_uid;
    std::string user_option;
    int exit_code;
    std::string listed_or_error;
  };
  const std::vector<Case> cases = {
      {"1234", "", 0, "1234"},
      {"1234", "--user 1234", 0, "1234"},
      // Someone else's uid would let them talk to the helper as if they had asked.
      {"1234", "--user 1000", 2, "sorvane-helper-setup: --user 1000 is not the user who asked (uid 1234)"},
      // root asking through pkexec may allow anyone.
      {"0", "--user 1000", 0, "1000"},
      {"12x", "", 2, "sorvane-helper-setup: PKEXEC_UID is not a numeric uid"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.pkexec_uid + " " + test_case.user_option);
    TearDown();
    SetUp();
    const auto before = snapshot(root_);
    const auto result =
        run("install " + test_case.user_option + " " + test_options(), "PKEXEC_UID=" + test_case.pkexec_uid + " ");
    ASSERT_EQ(result.exit_code, test_case.exit_code) << result.err;
    if (test_case.exit_code == 0) {
      EXPECT_EQ(read_text(at("/etc/sorvane-helper/allowed-users")),
                "# Users allowed to talk to sorvane-helper, one numeric uid per line (root always is).\n" +
                    test_case.listed_or_error + "\n");
    } else {
      EXPECT_EQ(result.last_error_line().rfind(test_case.listed_or_error + " (usage", 0), 0u) << result.err;
      EXPECT_EQ(snapshot(root_), before);
      EXPECT_EQ(systemctl_calls(), "");
    }
  }
}

TEST_F(SetupProgram, TheHelperIsTheOneBesideTheSetupProgram) {
  ASSERT_EQ(install().exit_code, 0);
  const auto installed_helper = at(kLibexec + "/sorvane-helper");
  EXPECT_EQ(read_text(installed_helper), read_text(helper_source_));

  // Another build: its own helper is the one installed.
  const auto other_program = base_ / "other-build/sorvane-helper-setup";
  copy_program(TEST_SETUP_PROGRAM, other_program);
  write_text(other_program.parent_path() / "sorvane-helper", "#!/bin/sh\n# the other build's\nexit 0\n", 0755);
  const auto other = run_program(other_program, "install --user 1000 " + test_options());
  ASSERT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(read_text(installed_helper), "#!/bin/sh\n# the other build's\nexit 0\n");

  // The installed copy takes the helper beside itself: nothing is copied.
  write_helper_source("# changed in the first build since");
  struct stat before {};
  ASSERT_EQ(::stat(installed_helper.c_str(), &before), 0);
  const auto again = run_program(at(kLibexec + "/sorvane-helper-setup"), "install --user 1000 " + test_options());
  ASSERT_EQ(again.exit_code, 0) << again.err;
  struct stat after {};
  ASSERT_EQ(::stat(installed_helper.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_text(installed_helper), "#!/bin/sh\n# the other build's\nexit 0\n");
}

// Holds an exclusive flock on `path` as nobody (uid 65534), as any local user can.
class LockHeldByNobody {
 public:
  explicit LockHeldByNobody(const fs::path& path) : path_(path) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "flock", "-x", path.c_str(),
               "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
  }
  ~LockHeldByNobody() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  LockHeldByNobody(const LockHeldByNobody&) = delete;
  LockHeldByNobody& operator=(const LockHeldByNobody&) = delete;

  // Whether the lock is held yet, waiting for it a generous while.
  [[nodiscard]] bool held() const {
    const std::string probe = "flock -n -E 99 " + quoted(path_.string()) + " true";
    for (int tries = 0; tries < 600; ++tries) {
      if (WEXITSTATUS(std::system(probe.c_str())) == 99) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  fs::path path_;
  pid_t pid_ = -1;
};

TEST_F(SetupProgram, ALockHeldByAnotherUserDelaysNothing) {
  // Another user can open and lock / (and this test's root, which stands for
  // it): neither may keep installs waiting.
  fs::permissions(base_, fs::perms(0711));
  fs::permissions(root_, fs::perms(0755));
  const LockHeldByNobody on_machine_root("/");
  const LockHeldByNobody on_test_root(root_);
  ASSERT_TRUE(on_machine_root.held());
  ASSERT_TRUE(on_test_root.held());
  // Without the fix each waits five minutes and fails; the time-out only
  // keeps that from holding up the suite.
  const auto installed = run("install --user 1000 " + test_options(), "timeout 120 ");
  EXPECT_EQ(installed.exit_code, 0) << installed.err;
  const auto removed = run("uninstall " + test_options(), "timeout 120 ");
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
}

TEST_F(SetupFailures, AnInstallLockThatIsNotRootsAloneIsRefused) {
  const auto folder = at("/run/sorvane-helper-setup");
  const auto lock = folder / "lock";
  const auto elsewhere = base_ / "elsewhere";
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string why;
  };
  const auto make_folder = [&](mode_t mode, uid_t owner) {
    fs::create_directories(folder);
    ::chmod(folder.c_str(), mode);
    ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
  };
  const auto make_lock = [&](mode_t mode, uid_t owner) {
    make_folder(0700, 0);
    write_text(lock, "", mode);
    ASSERT_EQ(::chown(lock.c_str(), owner, owner), 0);
  };
  const std::vector<Case> cases = {
      {"a folder others can enter", [&] { make_folder(0755, 0); },
       folder.string() + " is not root's alone (owner uid 0, mode 0755; it must be root's with mode 0700)"},
      {"another user's folder", [&] { make_folder(0700, 65534); },
       folder.string() + " is not root's alone (owner uid 65534, mode 0700; it must be root's with mode 0700)"},
      {"a lock others can open", [&] { make_lock(0644, 0); },
       lock.string() + " is not root's alone (owner uid 0, mode 0644; it must be root's with mode 0600)"},
      {"another user's lock", [&] { make_lock(0600, 65534); },
       lock.string() + " is not root's alone (owner uid 65534, mode 0600; it must be root's with mode 0600)"},
      {"a folder that is a link",
       [&] {
         fs::create_directories(elsewhere);
         ::chmod(elsewhere.c_str(), 0700);
         fs::create_directory_symlink(elsewhere, folder);
       },
       folder.string() + ": Not a directory"},
      {"a lock that is a link",
       [&] {
         make_folder(0700, 0);
         write_text(elsewhere / "lock", "", 0600);
         fs::create_symlink(elsewhere / "lock", lock);
       },
       lock.string() + ": Too many levels of symbolic links"},
  };
  const auto before = snapshot(root_);
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    fs::remove_all(folder);
    fs::remove_all(elsewhere);
    test_case.prepare();
    for (const auto* action : {"install --user 1000 ", "uninstall "}) {
      const auto result = run(action + test_options());
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.last_error_line(),
                "Could not take the install lock /run/sorvane-helper-setup/lock: " + test_case.why);
    }
    EXPECT_EQ(snapshot(root_), before);
    EXPECT_EQ(systemctl_calls(), "");
  }
}

// The helper's blocked sites in the browsers' policies go at uninstall, also
// when the installed helper cannot take them out itself; the admin's own
// Firefox policy stays.
TEST_F(SetupProgram, UninstallTakesTheHelpersSitesOutOfTheBrowsersPolicies) {
  const auto firefox = at("/etc/firefox/policies/policies.json");
  // In the layout both programs write (the file is rewritten, its values kept).
  const std::string admins = "{\n  \"policies\": {\n    \"DisableTelemetry\": true\n  }\n}\n";
  for (const char* helper_ending : {"exit 0", "exit 3"}) {
    SCOPED_TRACE(helper_ending);
    write_text(firefox, admins);
    const auto before = snapshot(root_);
    write_helper_source(helper_ending);
    ASSERT_EQ(install().exit_code, 0);
    // What the running helper leaves while it blocks.
    const auto paths = sorvane::helper::browser_policy_paths(root_.string(), at("/var/lib/sorvane-helper").string());
    ASSERT_TRUE(sorvane::helper::BrowserPolicies(paths, [](bool, const std::string&) {}).apply({"example.com"}));
    ASSERT_TRUE(fs::exists(at("/etc/opt/chrome/policies/managed/sorvane-blocklist.json")));
    ASSERT_NE(read_text(firefox).find("*://*.example.com/*"), std::string::npos);
    const auto result = uninstall();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(snapshot(root_), before);
    EXPECT_EQ(read_text(firefox), admins);
  }
}

TEST_F(SetupProgram, TheRealHelperRemovesItsSectionOnUninstall) {
  // The helper also takes its own firewall rules away: it runs in a network
  // namespace of its own, never against this machine's.
  if (std::system("unshare -n true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private network namespace here";
  const std::string private_network = "unshare -n ";
  copy_program(REAL_HELPER, helper_source_);
  ASSERT_EQ(run("install --user 1000 " + test_options(), private_network).exit_code, 0);
  const auto hosts = root_ / "etc/hosts";
  write_text(hosts,
             "127.0.0.1 localhost\n# BEGIN sorvane-helper (managed by Sorvane; do not edit)\n"
             "127.0.0.1 example.com\n::1 example.com\n127.0.0.1 www.example.com\n::1 www.example.com\n"
             "# END sorvane-helper\n");
  const auto result = run("uninstall " + test_options(), private_network);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_text(hosts), "127.0.0.1 localhost\n");
}

}  // namespace

// The managed policy files force-install the extension from the update
// manifest the package ships, in each Chromium-family browser found, except
// where an admin's own file already sets the list (Chromium would keep one
// file's list and drop the other's); uninstall takes all of it back.
TEST_F(SetupProgram, ChromiumFamilyPoliciesForceInstallTheExtensionThePackageShips) {
  const std::string update_manifest(sorvane::helper::setup::embedded::chromium_update_manifest);
  const std::string entry = std::string(SORVANE_CHROMIUM_EXTENSION_ID) + ";file://" + update_manifest;
  const std::string chromium = "/etc/chromium/policies/managed/sorvane.json";
  const std::string chrome = "/etc/opt/chrome/policies/managed/sorvane.json";
  const std::string brave = "/etc/brave/policies/managed/sorvane.json";
  const std::string edge = "/etc/opt/edge/policies/managed/sorvane.json";
  const nlohmann::json doh_only = {{"DnsOverHttpsMode", "off"}};
  const nlohmann::json forced = {{"DnsOverHttpsMode", "off"}, {"ExtensionInstallForcelist", {entry}}};
  const std::string admins_list =
      "{\"ExtensionInstallForcelist\": [\"" + std::string(32, 'a') + ";https://x.test/u\"]}";

  struct Case {
    const char* name;
    bool shipped;                                    // the package's update manifest is installed
    std::vector<std::string> folders;                // browser folders present (Brave, Edge)
    std::map<std::string, std::string> others;       // other files in managed folders
    std::map<std::string, nlohmann::json> expected;  // every policy file of ours; null: absent
    std::string warning;                             // a line of stderr, or empty
  };
  const Case cases[] = {
      {"from a build, without the package: no CRX to install",
       false,
       {"/etc/brave"},
       {},
       {{chromium, doh_only}, {chrome, doh_only}, {brave, doh_only}, {edge, nullptr}},
       ""},
      {"packaged, Chromium and Chrome only",
       true,
       {},
       {},
       {{chromium, forced}, {chrome, forced}, {brave, nullptr}, {edge, nullptr}},
       ""},
      {"packaged, Brave configured and Edge installed",
       true,
       {"/etc/brave", "/opt/microsoft/msedge"},
       {},
       {{chromium, forced}, {chrome, forced}, {brave, forced}, {edge, forced}},
       ""},
      {"an admin's forcelist in Chromium's folder, other policies in Chrome's",
       true,
       {},
       {{"/etc/chromium/policies/managed/admin.json", admins_list},
        {"/etc/opt/chrome/policies/managed/admin.json", "{\"HomepageLocation\": \"https://example.org/\"}"},
        {"/etc/opt/chrome/policies/managed/broken.json", "{ not json"}},
       {{chromium, doh_only}, {chrome, forced}, {brave, nullptr}, {edge, nullptr}},
       "Warning: Left the Sorvane extension out of " + chromium +
           " because /etc/chromium/policies/managed/admin.json already sets ExtensionInstallForcelist; add \"" + entry +
           "\" to that list to have the browser install it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "usr");
    fs::remove_all(root_ / "opt");
    for (const char* dir : {"etc/chromium", "etc/opt", "etc/brave"}) fs::remove_all(root_ / dir);
    if (c.shipped) write_text(at(update_manifest), "<gupdate/>\n");
    for (const auto& folder : c.folders) fs::create_directories(at(folder));
    for (const auto& [path, text] : c.others) write_text(at(path), text);
    const auto before = snapshot(root_);

    const auto installed = install();
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    EXPECT_EQ(installed.err, c.warning.empty() ? "" : c.warning + "\n");
    for (const auto& [path, expected] : c.expected) {
      if (expected.is_null()) {
        EXPECT_FALSE(fs::exists(at(path))) << path;
      } else {
        EXPECT_EQ(json_of(at(path)), expected) << path;
        EXPECT_EQ(meta_of(at(path)), (Meta{S_IFREG | 0644, 0, 0})) << path;
      }
    }
    // A second install writes nothing new.
    const auto after_first = snapshot(root_);
    ASSERT_EQ(install().exit_code, 0);
    EXPECT_EQ(snapshot(root_), after_first);

    ASSERT_EQ(uninstall().exit_code, 0);
    EXPECT_EQ(snapshot(root_), before);
  }
}
