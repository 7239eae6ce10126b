// The paste-last-dictation key: a press starts the paste elsewhere.
#include "orvane/desktop_shortcuts/paste_last_key.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "orvane/desktop_recording/recording_extras.hpp"

namespace orvane::desktop_shortcuts::commands {

bool on_paste_last_dictation_key(desktop_recording::commands::KeyEvent event, const PasteLastKeyServices& services) {
  if (event == desktop_recording::commands::KeyEvent::Released || !services.paste_last_dictation) return false;
  const bool suppressed = services.hotkeys_suppressed ? services.hotkeys_suppressed()
                                                      : desktop_recording::shortcut_manager::hotkeys_suppressed();
  if (suppressed) return false;
  if (auto started = services.spawn("", services.paste_last_dictation); !started) {
    std::fputs(fmt::format("[dictation] could not start the paste of the last dictation: {}\n", started.error().text())
                   .c_str(),
               stderr);
    return false;
  }
  return true;
}

}  // namespace orvane::desktop_shortcuts::commands
