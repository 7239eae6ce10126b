// A menu entry's current text and enabling, as the tray and the menu bar share them.
#pragma once

#include <string>

namespace orvane::desktop_state::main {

struct EntryState {
  std::string text;
  bool enabled = true;
  bool operator==(const EntryState&) const = default;
};

}  // namespace orvane::desktop_state::main
