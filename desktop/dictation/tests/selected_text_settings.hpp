// Settings under which the selected-text command may run: the command shortcut, text and
// clipboard sharing, and the local writing provider.
#pragma once

#include "orvane/config/config.hpp"

namespace orvane::desktop_dictation::commands {

inline config::Config selected_text_settings() {
  config::Config c;
  c.voice_live.enabled = c.voice_live.allow_cloud = c.voice_live.text_input = c.voice_live.clipboard = true;
  c.voice_live.command_rewrite_shortcut = "ctrl+alt+r";
  c.dictation.polish.provider = "ollama";
  c.dictation.polish.model = "llama3.2";
  return c;
}

}  // namespace orvane::desktop_dictation::commands
