// `cmd_delete_meeting`: asks the user before archiving (not before a forced deletion),
// passes the meeting-delete gate and claims the change slot, then awaits the file work
// on the blocking pool. A refusal goes through the meeting's recovery check, so an
// earlier deletion that needs recovery is reported rather than a bare refusal.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "orvane/desktop/app_state.hpp"
#include "orvane/desktop/meeting_delete_work.hpp"
#include "orvane/desktop/shell.hpp"
#include "orvane/desktop_dispatch/request.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"

namespace orvane::desktop::commands {

struct DeleteMeetingServices {
  std::function<Shell*()> shell;  // null while no loop runs
  std::function<desktop_dispatch::TaskRuntime*()> runtime;  // unset or null: the work runs here
  MeetingDeleteServices work;
};

// The question's message for the display name; the same with or without audio.
std::string archive_question(std::string_view display);

// The deletion failure as the page reads it: a message as a JSON string, a report as
// its object (or, when the report cannot be written, the writer's error as a string).
desktop_dispatch::Answer to_json_value(const note::meeting_delete::DeleteError& error);

desktop_dispatch::Answer delete_meeting(AppState& state, const DeleteMeetingServices& services, const std::string& path,
                                        bool with_audio, bool force);

}  // namespace orvane::desktop::commands

namespace orvane::desktop {

// cmd_delete_meeting {path, withAudio, force}.
void bind_meeting_archive_rows(desktop_dispatch::Rows& rows, const commands::DeleteMeetingServices& services);

}  // namespace orvane::desktop
