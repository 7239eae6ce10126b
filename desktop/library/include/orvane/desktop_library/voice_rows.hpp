// The voice rows, over the settings file the program names: the speaker model setup,
// the spaces state (read on the task runtime's pool for blocking work), the voice
// sample session, the voice identity commands and the capture level meters.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_library/voice_enrollment.hpp"
#include "orvane/desktop_library/voice_identity.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_library {

struct VoiceRowServices {
  // The settings file, read afresh by each call.
  std::shared_ptr<const desktop_state::Settings> settings;
  // The runtime the table's tasks run on: the spaces state waits on its blocking pool
  // for the read (without one, the read runs on the task's own worker).
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
  // The program's one voice sample session; without one, the binder makes it over the
  // program's own services.
  std::shared_ptr<commands::VoiceEnrollmentSession> enrollment{};
  // Whether the platform trusts this process for accessibility; false while unset.
  std::function<bool()> accessibility_trusted{};
};

// cmd_speaker_setup, cmd_spaces_state, cmd_voice_enroll_{start,progress,stop,cancel},
// cmd_voice_identity_state, cmd_voice_forget_self, cmd_voice_forget_person,
// cmd_voice_set_auto_learn, cmd_meeting_voice_state, cmd_voice_remember_speaker,
// cmd_capture_levels.
// The voice identity's, over the settings and the accessibility bus's trust.
commands::VoiceIdentityServices voice_identity_services(const VoiceRowServices& services);

void bind_voice_rows(desktop_dispatch::Rows& rows, const VoiceRowServices& services);

}  // namespace orvane::desktop_library
