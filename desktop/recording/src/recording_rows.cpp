// The recording rows over the core's session notes and drafts.
#include "orvane/desktop_recording/recording_rows.hpp"

#include <expected>
#include <optional>
#include <string>

#include "orvane/jobs/note_drafts.hpp"
#include "orvane/jobs/session_notes.hpp"

namespace orvane::desktop_recording {

namespace dd = desktop_dispatch;

void bind_recording_rows(dd::Rows& rows) {
  rows.bind("cmd_add_note", dd::command(dd::key<std::string>("text"),
                                       [](const std::string& text) -> std::expected<std::string, std::string> {
                                         auto added = jobs::session_notes::add_note(text);
                                         if (!added) return std::unexpected(added.error().text());
                                         return std::move(*added);
                                       }));
  rows.bind("cmd_draft_load", dd::command(dd::key<std::string>("key"), [](const std::string& key) {
              return jobs::note_drafts::load_draft(key);
            }));
}

}  // namespace orvane::desktop_recording
