// The rows whose bodies are the desktop's own answers or single services of the core:
// cmd_add_premeeting_notes, cmd_capture_owner_pid, cmd_dictation_correction,
// cmd_toggle_mic_mute, cmd_desktop_capabilities, cmd_list_languages, the settings it
// reads and the reminder minutes it writes, cmd_get_autostart, and the two connections
// this build does not have.
#pragma once

#include <memory>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_main/command_answers.hpp"
#include "orvane/desktop_main/setup.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_main::commands {

struct CommandAnswerRowServices {
  // The program's login item; none, autostart answers off.
  const setup::LoginItem* login_item = nullptr;
  // The settings the answers read.
  std::shared_ptr<const desktop_state::Settings> settings;
  // What cmd_desktop_capabilities answers: this build's update check and website.
  DesktopCapabilities capabilities;
};

void bind_command_answer_rows(desktop_dispatch::Rows& rows, const CommandAnswerRowServices& services);

}  // namespace orvane::desktop_main::commands
