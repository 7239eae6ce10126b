// What the running program gives the recording session; the start's worker runs the
// session with it.
#pragma once

#include "orvane/desktop_recording/recording_consent.hpp"
#include "orvane/desktop_recording/recording_session.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

// The program's share of the session's services: its state, its notifications, its
// build and the recorder helper beside it. The other areas' members are set by them.
desktop_recording::commands::RecordingSessionServices recording_session_services(const RowServices& services);

// The consent reminder shown through the program's notifications, and closed by its title.
desktop_recording::commands::ConsentNoticeServices consent_notice_services(const RowServices& services);

// `sysrec` beside the program, or in its `bin` folder as the bundle carries it; empty
// when neither is an executable file.
std::filesystem::path recorder_helper();

// Starts the processing follow-up over the program's state, announcing the outcome
// through its notifications; the session and the Recovery Center share it.
std::function<void()> processing_followup_start(const RowServices& services);

}  // namespace orvane::desktop_app
