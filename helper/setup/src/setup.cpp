#include "setup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "command.hpp"
#include "doh_policies.hpp"
#include "file_tree.hpp"
#include "helper/common/allowed_users.hpp"
#include "helper/common/browser_policies.hpp"
#include "helper/common/hosts_file.hpp"
#include "install_lock.hpp"
#include "install_record.hpp"
#include "paths.hpp"

namespace sorvane::helper::setup {

namespace {

using namespace std::chrono_literals;

constexpr auto kSystemctlTimeLimit = 120s;  // starting a unit may wait for systemd's own time-outs
constexpr auto kHelperTimeLimit = 15s;
const FileMode kRootsProgram{0755, FileOwner{0, 0}};
// Runs one step; any failure becomes "Could not <what>: <why>".
template <typename Step>
void step(const std::string& what, Step&& action) {
  try {
    action();
  } catch (const std::exception& error) {
    throw SetupError("Could not " + what + ": " + error.what());
  }
}

std::vector<std::string> systemctl_args(const SetupOptions& options, std::initializer_list<std::string> args) {
  std::vector<std::string> argv{options.systemctl};
  argv.insert(argv.end(), args);
  return argv;
}

void run_systemctl(const SetupOptions& options, std::initializer_list<std::string> args) {
  if (options.systemctl.empty()) return;  // uninstall where systemd does not run: no service to stop
  const auto argv = systemctl_args(options, args);
  const auto outcome = run_command(argv, kSystemctlTimeLimit);
  if (!outcome.succeeded()) throw SetupError(describe_failure(argv, outcome));
}

// ---- install ----

class SourceFile {
 public:
  explicit SourceFile(const std::filesystem::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw_errno(path, errno);
    struct stat info {};
    if (::fstat(fd_, &info) != 0) throw_errno(path, errno);
    if (!S_ISREG(info.st_mode)) throw SetupError(path.string() + ": not a regular file");
    if (info.st_size == 0) throw SetupError(path.string() + ": the file is empty");
    if ((info.st_mode & 0111) == 0) throw SetupError(path.string() + ": not an executable program");
    device_ = info.st_dev;
    inode_ = info.st_ino;
  }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile() { ::close(fd_); }

  [[nodiscard]] bool is(const std::filesystem::path& other) const {
    struct stat info {};
    return ::stat(other.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
  }

  // Copies from the start of the already opened file, so the file that was
  // checked is the file that is copied.
  std::optional<Failure> copy_to(int fd, const std::filesystem::path& target) const {
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
      const ssize_t got = ::pread(fd_, buffer, sizeof buffer, offset);
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno_failure(path_.string(), errno);
      }
      if (got == 0) return std::nullopt;
      if (auto failure = write_all(fd, std::string_view(buffer, static_cast<std::size_t>(got)), target)) return failure;
      offset += got;
    }
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

void install_program(const SetupOptions& options, const SourceFile& source, std::string_view real_path,
                     InstallRecord& record) {
  const auto target = under_root(options.root, real_path);
  record.add_created_directories(real_paths(options.root, make_directories(target.parent_path(), 0755)));
  if (source.is(target)) return;  // already running from where it belongs
  or_throw(replace_file_atomically(
      target, [&](int fd) { return source.copy_to(fd, target); }, kRootsProgram));
}

void install_text(const SetupOptions& options, std::string_view real_path, std::string_view text,
                  InstallRecord& record) {
  const auto target = under_root(options.root, real_path);
  record.add_created_directories(real_paths(options.root, make_directories(target.parent_path(), 0755)));
  if (read_file_if_present(target) == std::string(text)) return;
  or_throw(replace_file_atomically(target, text, kRootFile));
}

// Read by the daemon's own rule, so a line it would not take does not count.
bool lists_user(const std::string& text, uid_t user) {
  const std::vector<uid_t> listed = parse_allowed_users(text);
  return std::find(listed.begin(), listed.end(), user) != listed.end();
}

// Who uses Sorvane is nobody else's business: the file is root's alone (the
// helper reads it as root).
bool is_roots_alone(const std::filesystem::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0 && info.st_gid == 0 &&
         (info.st_mode & 07777) == 0600;
}

void record_allowed_user(const SetupOptions& options, InstallRecord& record) {
  const auto file = under_root(options.root, kAllowedUsersFile);
  record.add_created_directories(real_paths(options.root, make_directories(file.parent_path(), 0755)));
  std::string text = read_file_if_present(file).value_or(
      "# Users allowed to talk to sorvane-helper, one numeric uid per line (root always is).\n");
  if (lists_user(text, options.user)) {
    // An earlier version left it readable by all.
    if (!is_roots_alone(file)) or_throw(replace_file_atomically(file, text, kRootsAlone));
    return;
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += std::to_string(options.user) + "\n";
  or_throw(replace_file_atomically(file, text, kRootsAlone));
}

// A refresh lists no one new: the file stays as it is, only made root's
// alone where an earlier version left it readable by all.
void keep_allowed_users(const SetupOptions& options) {
  const auto file = under_root(options.root, kAllowedUsersFile);
  const auto text = read_file_if_present(file);
  if (text && !is_roots_alone(file)) or_throw(replace_file_atomically(file, *text, kRootsAlone));
}

// A record that cannot be read is set aside, never written over; the
// install then goes on as a first one.
InstallRecord load_record_for(const SetupOptions& options, std::vector<std::string>& warnings) {
  const auto file = under_root(options.root, kInstallRecordFile);
  try {
    return load_install_record(file);
  } catch (const SetupError& error) {
    step("set aside the unreadable install record " + std::string(kInstallRecordFile) + " (" + error.what() + ")", [&] {
      const auto aside = or_throw(set_aside(file));
      warnings.push_back("Set aside an unreadable install record as " + aside.string() + ": " + error.what());
    });
    return {};
  }
}

// ---- uninstall ----

// The helper's own code for its section, so that both agree on what is ours
// and write the file the same way.
void remove_hosts_section_directly(const SetupOptions& options) {
  const auto hosts = under_root(options.root, kHostsFile);
  const HostsUpdate update = HostsFile(hosts.string()).apply("");
  if (update.failure) throw SetupError(update.failure->text);
}

// The helper's own rule again: its blocked sites out of the browsers'
// policies, by what it recorded in its state directory.
void remove_browser_policies_directly(const SetupOptions& options, std::vector<std::string>& warnings) {
  const auto paths = helper::browser_policy_paths(options.root.string(), under_root(options.root, kStateDir).string());
  helper::BrowserPolicies(paths, [&](bool error, const std::string& line) {
    if (error) warnings.push_back("Blocked sites may be left in the browsers' policies: " + line);
  }).apply({});
}

// The installed helper knows its own section best; the direct removal then
// only confirms it is gone, or does the work when the helper could not.
void remove_hosts_section(const SetupOptions& options, std::vector<std::string>& warnings) {
  const auto helper = under_root(options.root, helper_binary_path());
  if (::access(helper.c_str(), X_OK) == 0) {
    const std::vector<std::string> argv{helper.string(), "remove-section",
                                        "--hosts",       under_root(options.root, kHostsFile).string(),
                                        "--state-dir",   under_root(options.root, kStateDir).string(),
                                        "--policy-root", options.root.string()};
    const auto outcome = run_command(argv, kHelperTimeLimit);
    if (!outcome.succeeded()) {
      warnings.push_back("The helper could not remove its hosts section (" + describe_failure(argv, outcome) +
                         "); removing it directly");
    }
  }
  remove_hosts_section_directly(options);
  remove_browser_policies_directly(options, warnings);
}

// The log file of earlier installs and its rotations (sorvane-helper.log.1, .2.gz, ...).
void remove_old_log_files(const SetupOptions& options) {
  const auto old_log = under_root(options.root, kOldLogFile);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(old_log.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    const std::string old_name = old_log.filename().string();
    if (name != old_name && !name.starts_with(old_name + ".")) continue;
    if (entry.symlink_status(error).type() == std::filesystem::file_type::directory) continue;
    remove_file_if_present(entry.path());
  }
}

void remove_created_directories(const SetupOptions& options, const InstallRecord& record) {
  std::vector<std::string> directories = record.created_directories;
  if (!is_packaged(options.root)) directories.push_back(std::string(embedded::libexec_dir));
  // Deepest first, so a parent is empty by the time it comes.
  std::sort(directories.begin(), directories.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& dir : directories) remove_directory_if_empty(under_root(options.root, dir));
}

// The directory this program runs from, where its helper is.
std::filesystem::path own_directory() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw SetupError("/proc/self/exe: " + error.message());
  return self.parent_path();
}

// Install adds its user to those allowed; a refresh keeps the list as it is.
enum class AllowedUsers { add_user, keep };

// `helper_source` is null when a package provides the programs, the polkit
// action and the unit.
void install_files(const SetupOptions& options, const SourceFile* helper_source, AllowedUsers allowed_users,
                   InstallRecord& record, std::vector<std::string>& warnings) {
  if (helper_source != nullptr) {
    step("install the helper program as " + helper_binary_path(),
         [&] { install_program(options, *helper_source, helper_binary_path(), record); });
    step("install the setup program as " + setup_binary_path(), [&] {
      const SourceFile self("/proc/self/exe");
      install_program(options, self, setup_binary_path(), record);
    });
    step("install the authorization rule " + std::string(kPolicyFile),
         [&] { install_text(options, kPolicyFile, embedded::policy_text, record); });
    step("install the service unit " + std::string(kUnitFile),
         [&] { install_text(options, kUnitFile, embedded::unit_text, record); });
    step("install the log rotation rule " + std::string(kLogrotateFile),
         [&] { install_text(options, kLogrotateFile, embedded::logrotate_text, record); });
  }
  if (allowed_users == AllowedUsers::add_user) {
    step("allow user " + std::to_string(options.user) + " in " + std::string(kAllowedUsersFile),
         [&] { record_allowed_user(options, record); });
  } else {
    step("keep " + std::string(kAllowedUsersFile) + " root's alone", [&] { keep_allowed_users(options); });
  }
  step("turn off DNS over HTTPS in the browsers' policies",
       [&] { turn_off_dns_over_https(options.root, record, warnings); });
  step("save the install record " + std::string(kInstallRecordFile),
       [&] { save_install_record(under_root(options.root, kInstallRecordFile), record); });
}

// Everything install writes but systemd's part, under the install lock the caller holds.
void write_install(const SetupOptions& options, AllowedUsers allowed_users, std::vector<std::string>& warnings) {
  const bool packaged = is_packaged(options.root);
  std::optional<SourceFile> helper_source;
  if (packaged) {
    // The package's own copy; it is not replaced, only checked.
    step("find the helper program of the package",
         [&] { helper_source.emplace(under_root(options.root, helper_binary_path())); });
  } else {
    // Beside this program: the installed copy (then nothing is copied), or
    // the build's, which is trusted as this program itself is.
    step("read the helper program", [&] { helper_source.emplace(own_directory() / "sorvane-helper"); });
  }
  InstallRecord record = load_record_for(options, warnings);
  const auto state_dir = under_root(options.root, kStateDir);
  step("create " + std::string(kStateDir),
       [&] { record.add_created_directories(real_paths(options.root, make_directories(state_dir, 0700))); });

  try {
    install_files(options, packaged ? nullptr : &*helper_source, allowed_users, record, warnings);
  } catch (const SetupError&) {
    // So that uninstall also finds what this attempt created before failing.
    try {
      save_install_record(under_root(options.root, kInstallRecordFile), record);
    } catch (const SetupError&) {
    }
    throw;
  }
}

}  // namespace

bool is_packaged(const std::filesystem::path& root) {
  return ::access(under_root(root, kPackagedUnitFile).c_str(), F_OK) == 0;
}

void install_helper(const SetupOptions& options, std::vector<std::string>& warnings) {
  std::optional<InstallLock> lock;
  step("take the install lock " + std::string(kInstallLockFile), [&] { lock.emplace(options.root); });
  write_install(options, AllowedUsers::add_user, warnings);

  const std::string service(kServiceName);
  step("reload systemd's units", [&] { run_systemctl(options, {"daemon-reload"}); });
  step("enable " + service, [&] { run_systemctl(options, {"enable", service}); });
  // restart rather than start: a reinstall must run the new binary.
  step("start " + service, [&] { run_systemctl(options, {"restart", service}); });
}

bool refresh_helper(const SetupOptions& options, std::vector<std::string>& warnings) {
  std::optional<InstallLock> lock;
  step("take the install lock " + std::string(kInstallLockFile), [&] { lock.emplace(options.root); });
  struct stat info {};
  if (::lstat(under_root(options.root, kInstallRecordFile).c_str(), &info) != 0) return false;
  write_install(options, AllowedUsers::keep, warnings);
  return true;
}

void uninstall_helper(const SetupOptions& options, std::vector<std::string>& warnings) {
  std::optional<InstallLock> lock;
  step("take the install lock " + std::string(kInstallLockFile), [&] { lock.emplace(options.root); });
  const InstallRecord record = load_record_for(options, warnings);
  const auto unit = under_root(options.root, kUnitFile);
  const std::string service(kServiceName);
  const bool packaged = is_packaged(options.root);
  const bool unit_installed = packaged || ::access(unit.c_str(), F_OK) == 0;
  if (unit_installed) {
    step("stop and disable " + service, [&] { run_systemctl(options, {"disable", "--now", service}); });
  }
  step("remove the blocked sites from " + std::string(kHostsFile), [&] { remove_hosts_section(options, warnings); });
  step("restore the browsers' DNS-over-HTTPS policies",
       [&] { restore_dns_over_https(options.root, record, warnings); });

  std::vector<std::pair<std::string, std::string>> files;
  if (!packaged) {  // a package takes its own files away
    files = {{"remove the service unit", std::string(kUnitFile)},
             {"remove the authorization rule", std::string(kPolicyFile)},
             {"remove the log rotation rule", std::string(kLogrotateFile)},
             {"remove the helper program", helper_binary_path()},
             {"remove the setup program", setup_binary_path()}};
  }
  for (const auto& file : files) {
    const std::string& path = file.second;
    step(file.first + " " + path, [&] { remove_file_if_present(under_root(options.root, path)); });
  }
  // The rules and attempts go, so that a later install starts without a
  // block; who may use the helper and its log are configuration, which a
  // package removal keeps until purge.
  std::vector<std::string_view> trees = {kStateDir};
  if (!options.keep_configuration) {
    trees.insert(trees.begin(), {kConfigDir, kLogDir});
    step("remove the log file " + std::string(kOldLogFile), [&] { remove_old_log_files(options); });
  }
  for (const auto dir : trees) {
    step("remove " + std::string(dir), [&] { remove_tree_if_present(under_root(options.root, dir)); });
  }
  step("remove the directories the install created", [&] { remove_created_directories(options, record); });
  if (unit_installed) step("reload systemd's units", [&] { run_systemctl(options, {"daemon-reload"}); });
}

}  // namespace sorvane::helper::setup
