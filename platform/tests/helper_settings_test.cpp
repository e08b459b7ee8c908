/*
 * Checks that two environment variables replace the helper's socket path and the pkexec program,
 * and that the installed paths apply without them; the variables belong to the whole process, so
 * the test clears them before and after.
 */
#include "platform/helper_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace sorvane {
namespace {

TEST(HelperSettings, TheAutomationOverridesApplyOnlyWhenSet) {
  ::unsetenv(kHelperSocketVariable);
  ::unsetenv(kPkexecVariable);
  const HelperSettings plain = helper_settings_for_automation();
  EXPECT_EQ(plain.socket.socket_path, "/run/sorvane-helper/helper.sock");
  EXPECT_EQ(plain.installer.pkexec, "/usr/bin/pkexec");
  EXPECT_TRUE(plain.installer.check_systemd);

  ::setenv(kHelperSocketVariable, "/tmp/t/helper.sock", 1);
  ::setenv(kPkexecVariable, "/tmp/t/fake-pkexec", 1);
  const HelperSettings test = helper_settings_for_automation();
  EXPECT_EQ(test.socket.socket_path, "/tmp/t/helper.sock");
  EXPECT_EQ(test.installer.pkexec, "/tmp/t/fake-pkexec");
  // Setting the overrides also turns the systemd check off.
  EXPECT_FALSE(test.installer.check_systemd);
  ::unsetenv(kHelperSocketVariable);
  ::unsetenv(kPkexecVariable);
}

}  // namespace
}  // namespace sorvane
