/*
 * Checks two decisions behind the tray: which pointer events bring the window up, and which action
 * a menu item's id selects. Both tests call the deciding functions directly and create no tray.
 */
#include "shell/tray_events.hpp"

#include <gtest/gtest.h>

namespace sorvane {
namespace {

struct PointerCase {
  const char* name;
  TrayPointerEvent event;
  bool brings_up;
};

TEST(TrayEvents, OnlyTheLeftButtonReleaseBringsUpTheWindow) {
  using K = TrayPointerKind;
  using B = MouseButton;
  using S = ButtonState;
  // The other rows change the button, the state or the kind, so a check that ignored one of the
  // three would fail.
  const PointerCase cases[] = {
      {"left release", {K::Click, B::Left, S::Up}, true},
      {"left press", {K::Click, B::Left, S::Down}, false},
      {"right release", {K::Click, B::Right, S::Up}, false},
      {"right press", {K::Click, B::Right, S::Down}, false},
      {"middle release", {K::Click, B::Middle, S::Up}, false},
      {"double click left", {K::DoubleClick, B::Left, S::Up}, false},
      {"enter", {K::Enter, B::Left, S::Up}, false},
      {"move", {K::Move, B::Left, S::Up}, false},
      {"leave", {K::Leave, B::Left, S::Up}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(brings_up_window(c.event), c.brings_up) << c.name;
}

TEST(TrayEvents, MenuItemsMapToTheirActions) {
  EXPECT_EQ(tray_menu_action("show"), TrayMenuAction::BringUpWindow);
  EXPECT_EQ(tray_menu_action("quit"), TrayMenuAction::Quit);
  // Ids match by exact case: "Quit" is the item's label, not its id.
  for (const char* other : {"", "Quit", "SHOW", "hide"})
    EXPECT_EQ(tray_menu_action(other), TrayMenuAction::Nothing) << other;
}

}  // namespace
}  // namespace sorvane
