// The rows of the meeting view's changes to a note: section edits, annotations,
// re-summarizing and speaker confirmations, with the vocabulary person they may add.
#pragma once

#include <memory>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_library/meeting_edits.hpp"
#include "orvane/desktop_library/meeting_resummarize.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_library {

struct MeetingEditRowServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  // The runtime whose blocking pool does the file work and the regeneration.
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
};

// cmd_update_meeting_section {path, heading, expected, content};
// cmd_annotate_meeting {path, text}: each answers null or a message.
// cmd_resummarize_meeting {path, languageOverride?, template?}: the run's summary or a
// user error.
// cmd_confirm_speaker {meetingPath, speakerLabel, name}: "Confirmed: …" or a message.
// cmd_remember_vocabulary_person {name}: the entry that knows the name, or a message.
// The edits' and the new summary's services the rows answer from.
commands::MeetingEditServices meeting_edit_services(const MeetingEditRowServices& services);
commands::ResummarizeMeetingServices resummarize_meeting_services(const MeetingEditRowServices& services);

void bind_meeting_edit_rows(desktop_dispatch::Rows& rows, const MeetingEditRowServices& services);

}  // namespace orvane::desktop_library
