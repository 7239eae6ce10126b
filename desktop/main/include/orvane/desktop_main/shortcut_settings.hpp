// A global shortcut's settings as the settings pages read them: its switch, its
// accelerator and the fixed accelerators offered for it. The recording, live-transcript
// and dictation shortcuts share the form.
#pragma once

#include <string>
#include <vector>

#include "orvane/base/json/record.hpp"

namespace orvane::desktop_main::commands {

// {value, label}: an accelerator ("CmdOrCtrl+Shift+M") and its text ("Ctrl + Shift + M").
struct ShortcutChoice {
  std::string value;
  std::string label;

  static const json::Record<ShortcutChoice>& json_record();
  bool operator==(const ShortcutChoice&) const = default;
};

// {enabled, shortcut, choices}.
struct ShortcutSettings {
  bool enabled = false;
  std::string shortcut;
  std::vector<ShortcutChoice> choices;

  static const json::Record<ShortcutSettings>& json_record();
  bool operator==(const ShortcutSettings&) const = default;
};

}  // namespace orvane::desktop_main::commands
