// The rows of the meeting view's changes to a note: section edits and annotations.
#pragma once

#include "orvane/desktop/meeting_edits.hpp"
#include "orvane/desktop_dispatch/rows.hpp"

namespace orvane::desktop {

struct MeetingEditRowServices {
  commands::MeetingEditServices edits;
};

// cmd_update_meeting_section {path, heading, expected, content};
// cmd_annotate_meeting {path, text}. Each answers null or a message.
void bind_meeting_edit_rows(desktop_dispatch::Rows& rows, const MeetingEditRowServices& services);

}  // namespace orvane::desktop
