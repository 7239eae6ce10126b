// The recording side's rows whose bodies this build has: a note added to the running
// recording or sensitive meeting, and a saved draft read back. The rows of the capture
// status, recovery, Coach and voice samples wait for their bodies.
#pragma once

#include "orvane/desktop_dispatch/rows.hpp"

namespace orvane::desktop_recording {

// "cmd_add_note" {text} -> the confirmation or the notes' error text;
// "cmd_draft_load" {key} -> the draft, or null when there is none.
void bind_recording_rows(desktop_dispatch::Rows& rows);

}  // namespace orvane::desktop_recording
