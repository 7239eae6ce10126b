// The application menu bar as data, as the window shell draws it
// (`Shell::set_app_menu`): submenus of entries with their ids, texts, accelerators and
// enabling, and the window's keys that have no entry. Built by the tray area's
// `build_app_menu`; no toolkit type here.
#pragma once

#include <string>
#include <vector>

namespace orvane::desktop_state::main {

// The toolkit's own actions on the main window or its page: they never reach
// `on_menu_event`.
enum class StandardAction { hide, close_window, undo, redo, cut, copy, paste, select_all, full_screen, minimize, maximize };

struct MenuEntry {
  enum class Kind { item, standard, separator };
  Kind kind = Kind::item;
  // Items only: kebab-case with its area first ("app-quit", "help-open-support").
  std::string id;
  std::string label;
  // In the toolkit's accelerator form ("<Control>q", "<Control><Shift>n", "F11"); empty
  // for none.
  std::string accelerator;
  StandardAction action = StandardAction::hide;  // standard entries only
  bool enabled = true;
  bool operator==(const MenuEntry&) const = default;
};

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};

// A key of the main window with no entry of its own.
struct MenuKey {
  std::string accelerator;
  StandardAction action = StandardAction::close_window;
};

struct AppMenu {
  std::vector<Submenu> submenus;
  std::vector<MenuKey> keys;
};

}  // namespace orvane::desktop_state::main
