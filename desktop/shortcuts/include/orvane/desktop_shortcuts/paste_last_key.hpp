// The paste-last-dictation shortcut's key handler, as the shortcut's registration
// installs it: the key's press hands the paste to a thread of its own and returns, so
// the key's event callback never waits for a paste.
#pragma once

#include <functional>

#include "orvane/desktop_main/setup.hpp"
#include "orvane/desktop_recording/quick_thought_key.hpp"

namespace orvane::desktop_shortcuts::commands {

struct PasteLastKeyServices {
  // The paste of the last dictation, with its notice and event.
  std::function<void()> paste_last_dictation;
  // Unset: the shortcut manager's process-wide suppression.
  std::function<bool()> hotkeys_suppressed;
  desktop_main::setup::Spawn spawn = desktop_main::setup::spawn_detached;
};

// A release does nothing, nor does a press while a shortcut is being chosen in the
// settings; any other press starts the paste on a detached thread (a thread that cannot
// be started is said on standard error). Whether a paste was started.
bool on_paste_last_dictation_key(desktop_recording::commands::KeyEvent event, const PasteLastKeyServices& services);

}  // namespace orvane::desktop_shortcuts::commands
