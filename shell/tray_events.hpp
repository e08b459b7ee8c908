#pragma once
// What the tray icon does with a pointer event and a menu choice, as plain
// decisions so that they are tested with synthetic events.
//
// The pointer-event half is kept on purpose although no Linux tray calls it
// (Ayatana indicators report no clicks; every click opens the menu): it fixes
// what the icon does on a desktop whose tray does report pointer events. Keep
// it, keep it tested, and do not grow it for Linux alone.

#include <string_view>

namespace sorvane {

enum class TrayPointerKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayPointerEvent {
  TrayPointerKind kind;
  MouseButton button = MouseButton::Left;  // meaningful for clicks only
  ButtonState state = ButtonState::Up;     // meaningful for clicks only
};

/// Only the release of the left button brings up the main window; the right
/// button's release opens the menu, which is the indicator's own doing.
constexpr bool brings_up_window(const TrayPointerEvent& event) {
  return event.kind == TrayPointerKind::Click && event.button == MouseButton::Left && event.state == ButtonState::Up;
}

inline constexpr std::string_view kTrayId = "sorvane-main-tray";
inline constexpr std::string_view kShowItemId = "show";
inline constexpr std::string_view kQuitItemId = "quit";

enum class TrayMenuAction { BringUpWindow, Quit, Nothing };

constexpr TrayMenuAction tray_menu_action(std::string_view item_id) {
  if (item_id == kShowItemId) return TrayMenuAction::BringUpWindow;
  if (item_id == kQuitItemId) return TrayMenuAction::Quit;
  return TrayMenuAction::Nothing;
}

}  // namespace sorvane
