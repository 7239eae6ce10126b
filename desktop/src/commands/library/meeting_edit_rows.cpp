// The meeting view's change rows over the application state's change slot.
#include "orvane/desktop/meeting_edit_rows.hpp"

#include "orvane/desktop/app_state.hpp"
#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop {

namespace dd = desktop_dispatch;

void bind_meeting_edit_rows(dd::Rows& rows, const MeetingEditRowServices& services) {
  rows.bind("cmd_update_meeting_section",
            dd::command(dd::key<std::string>("path"), dd::key<std::string>("heading"), dd::key<std::string>("expected"),
                        dd::key<std::string>("content"), dd::state<AppState>(),
                        [edits = services.edits](const std::string& path, const std::string& heading,
                                                 const std::string& expected, const std::string& content,
                                                 const std::shared_ptr<AppState>& state) {
                          return commands::update_meeting_section(state->resummarize_slot, edits, path, heading,
                                                                  expected, content);
                        }));
  rows.bind("cmd_annotate_meeting",
            dd::command(dd::key<std::string>("path"), dd::key<std::string>("text"), dd::state<AppState>(),
                        [edits = services.edits](const std::string& path, const std::string& text,
                                                 const std::shared_ptr<AppState>& state) {
                          return commands::annotate_meeting(state->resummarize_slot, edits, path, text);
                        }));
}

}  // namespace orvane::desktop
