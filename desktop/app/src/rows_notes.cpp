// The note window's rows and the libreta's over the program's settings file, task
// runtime, shell and application state.
#include <algorithm>

#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/meeting_links.hpp"
#include "orvane/desktop_library/note_commands.hpp"
#include "orvane/desktop_libreta/libreta_commands.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/platform/audio.hpp"
#include "libreta_services.hpp"
#include "recording_session_services.hpp"
#include "row_services.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

namespace {

namespace audio = platform::audio;

bool any_input() {
  const auto sources = audio::list_sources();
  return sources && std::ranges::any_of(*sources, [](const audio::SourceInfo& s) { return !s.is_monitor; });
}

// The system asks no one about the microphone here: it can be recorded when the sound
// server has an input. Call audio needs the recorder helper and an output to listen to.
desktop_library::commands::RecordNoteServices record_note_services(const RowServices& services) {
  desktop_library::commands::RecordNoteServices record;
  record.start = recording_start_services(services);
  record.call_audio = [] {
    return call_capture_availability() ? desktop_state::CallAudioState::On : desktop_state::CallAudioState::Unavailable;
  };
  record.microphone = [] {
    return any_input() ? desktop_library::commands::MicrophoneAccess::Authorized
                       : desktop_library::commands::MicrophoneAccess::Denied;
  };
  return record;
}

}  // namespace

desktop_library::NoteRowServices note_row_services(const RowServices& services) {
  return {services.app.settings, services.runtime, record_note_services(services)};
}

desktop_libreta::LibretaRowServices libreta_row_services(const RowServices& services) {
  auto libreta = program_libreta_services(services.shell, services.app.managed.state, services.app.settings);
  // "Open in Pellum": the note goes to the main window as a routed meeting link does.
  libreta.open_meeting_in_main_window = [shell = services.shell, &setup = services.setup,
                                         settings = services.app.settings](const std::string& path) {
    desktop_calendar::commands::deliver_meeting_link({path}, meeting_link_services(shell, setup.main_window, settings));
  };
  return {services.shell, services.app.managed.state, libreta};
}

void bind_notes_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_library::bind_note_rows(rows, note_row_services(services));
  desktop_libreta::bind_libreta_rows(rows, libreta_row_services(services));
}

}  // namespace orvane::desktop_app
