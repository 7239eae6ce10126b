// The capture areas' services over the running program, for the rows that share them:
// the pages' commands and the palette's actions start and stop the same way.
#pragma once

#include "orvane/desktop_dictation/dictation_control.hpp"
#include "orvane/desktop_dictation/dictation_history.hpp"
#include "orvane/desktop_library/sensitive_meetings.hpp"
#include "orvane/desktop_recording/live_transcript.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

// The dictation session: the target capture, the insertion, the indicators.
desktop_dictation::commands::DictationServices dictation_services(const RowServices& services);
// The dictation history: copies, pastes behind the insertion's checks, saved audio.
desktop_dictation::commands::HistoryServices dictation_history_services(const RowServices& services);
// The live transcript over the running shell and state.
desktop_recording::commands::LiveTranscriptServices live_transcript_services(const RowServices& services);
// Sensitive meetings: `sensitive_meeting_services` (rows.hpp).

}  // namespace orvane::desktop_app
