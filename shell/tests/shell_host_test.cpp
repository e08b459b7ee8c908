// The host's window and tray commands before anything exists to act on: they
// must fail with their exact errors, not crash. Needs no display.
#include "shell/shell_host.hpp"

#include <gtest/gtest.h>

#include "shell/main_window.hpp"
#include "shell/tray.hpp"

namespace sorvane {
namespace {

TEST(ShellHost, TrayTitleWithoutATrayFails) {
  EXPECT_EQ(set_tray_title("25:00"), AppError::tray("tray not found"));
  EXPECT_EQ(set_tray_title(""), AppError::tray("tray not found"));
}

// Each test runs in a process of its own (gtest_discover_tests), so the
// announcement does not reach the test above.
TEST(ShellHost, TrayTitleBeforeAnAnnouncedTrayIsKept) {
  announce_tray();
  EXPECT_EQ(set_tray_title("25:00"), std::nullopt);
  EXPECT_EQ(set_tray_title(""), std::nullopt);
}

TEST(ShellHost, FocusWithoutAMainWindowFails) {
  EXPECT_EQ(find_main_window(), nullptr);
  EXPECT_EQ(focus_and_maximize_main_window(), AppError::window("main window not found"));
  bring_up_main_window();  // nothing to bring up: ignored
  handle_tray_pointer_event({TrayPointerKind::Click, MouseButton::Left, ButtonState::Up});
}

}  // namespace
}  // namespace sorvane
