// The program on the session bus: found wherever GLib would find the bus, and
// left off it, without trying, where no bus can answer. Each test runs in a
// process of its own, so the environment it sets is the one GLib reads.
#include "shell/desktop_application.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "test_support/temp_dir_test.hpp"

namespace sorvane {
namespace {

class DesktopApplicationTest : public test_support::TempDirTest {
 protected:
  // Hides the real session from GLib: no bus address, an empty runtime directory and a PATH
  // without programs. Each test then adds back just the one route to a bus that it is about.
  void SetUp() override {
    TempDirTest::SetUp();
    std::filesystem::create_directories(dir / "runtime");
    std::filesystem::create_directories(dir / "programs");
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    g_setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), TRUE);
    g_setenv("PATH", (dir / "programs").c_str(), TRUE);
  }

  void TearDown() override {
    // Only a test that called start_bus has a process to end. Waiting after the kill makes sure
    // the daemon is gone before the base class's TearDown runs.
    if (bus_) {
      g_subprocess_force_exit(bus_);
      g_subprocess_wait(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    TempDirTest::TearDown();
  }

  /// A private bus listening on `socket`; returns its address.
  std::string start_bus(const std::filesystem::path& socket) {
    const std::string listen = "--address=unix:path=" + socket.string();
    // With --nofork the daemon stays the direct child, so TearDown kills the right process.
    // Descriptor 1 is the pipe read below.
    bus_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr, "/usr/bin/dbus-daemon", "--session", "--nofork",
                            "--print-address=1", listen.c_str(), nullptr);
    if (!bus_) return {};
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(bus_));
    // Blocks until the daemon prints its address, so the test goes on only once the bus is
    // listening. If the daemon exits first there is no line, and the empty address tells the
    // caller so.
    gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    std::string address = line ? line : "";
    g_free(line);
    g_object_unref(out);
    return address;
  }

  GSubprocess* bus_ = nullptr;
};

// Asks the bus itself over a separate connection, so the answer does not depend on what the
// application believes about its registration. A failed connection or call counts as not owned.
bool name_has_owner(const std::string& address, const char* name) {
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!connection) return false;
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // The "(b)" format writes a gboolean, which is an int, so a C++ bool would be too small here.
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(connection);
  return owned;
}

TEST_F(DesktopApplicationTest, FindsTheSessionBusInTheRuntimeDirectoryAndOwnsTheName) {
  const std::string address = start_bus(dir / "runtime" / "bus");
  ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";

  // The address variable is still unset, so the socket named "bus" is what leads to the daemon.
  DesktopApplication application([] {}, true);
  EXPECT_TRUE(name_has_owner(address, kApplicationId));
  EXPECT_TRUE(application.send_notification("test", "Title", "Body"));
}

TEST_F(DesktopApplicationTest, WithNoBusAnywhereItRunsAsALocalCopy) {
  DesktopApplication application([] {}, true);
  EXPECT_FALSE(application.send_notification("test", "Title", "Body"));
}

TEST_F(DesktopApplicationTest, WithOnlyDbusLaunchItStillTriesTheX11Autolaunch) {
  // GLib autolaunches only under X11 and with a machine id.
  if (!std::filesystem::exists("/etc/machine-id") && !std::filesystem::exists("/var/lib/dbus/machine-id"))
    GTEST_SKIP() << "no machine id";
  g_setenv("DISPLAY", ":0", TRUE);
  const std::filesystem::path launcher = dir / "programs" / "dbus-launch";
  const std::filesystem::path tried = dir / "launched";
  // The script leaves a file as proof that it ran, then fails without giving an address. It calls
  // touch by its full path because PATH holds only the test's own directory.
  std::ofstream(launcher) << "#!/bin/sh\n/usr/bin/touch '" << tried.string() << "'\nexit 1\n";
  ::chmod(launcher.c_str(), 0755);

  DesktopApplication application([] {}, true);
  EXPECT_TRUE(std::filesystem::exists(tried));
  // The launcher was tried but gave no bus, so there is no connection to send on.
  EXPECT_FALSE(application.send_notification("test", "Title", "Body"));
}

}  // namespace
}  // namespace sorvane
