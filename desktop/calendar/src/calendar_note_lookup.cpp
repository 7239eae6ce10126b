// The calendar note lookup command over the note format's saved-note walk.
#include "orvane/desktop_calendar/calendar_note_lookup.hpp"

#include <exception>
#include <utility>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_main/note_inputs.hpp"
#include "orvane/note/saved_lookup.hpp"

namespace orvane::desktop_calendar::calendar_notes {

using google_calendar::CalendarError;

namespace {

namespace dd = desktop_dispatch;
namespace markdown = note::markdown;

using Lookup = std::expected<std::optional<std::string>, CalendarError>;

Lookup lookup(const std::filesystem::path& meetings_dir, const markdown::CalendarAssociation& association) {
  auto found = markdown::find_saved_note_for_event(meetings_dir, association);
  if (!found) return std::unexpected(CalendarError::NotesUnsearched{std::move(found.error())});
  if (!*found) return std::nullopt;
  return base::text::to_valid_utf8((*found)->native());
}

}  // namespace

Lookup find_calendar_meeting(const markdown::CalendarAssociation& association, const CalendarNoteServices& services) {
  auto config = services.settings->load_strict();
  if (!config) return std::unexpected(CalendarError::Fixed{settings_unreadable});
  dd::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
  auto work = [meetings = config->output_dir, association] { return lookup(meetings, association); };
  try {
    return pool != nullptr ? pool->blocking(std::move(work)).get() : work();
  } catch (const std::exception&) {
    return std::unexpected(CalendarError::Fixed{lookup_unfinished});
  }
}

}  // namespace orvane::desktop_calendar::calendar_notes

namespace orvane::desktop_calendar {

void bind_calendar_note_rows(desktop_dispatch::Rows& rows, const calendar_notes::CalendarNoteServices& services) {
  namespace dd = desktop_dispatch;
  // The page sends the association as the note window sends it, so the note window's
  // reader checks it: four required texts.
  rows.bind("cmd_find_calendar_meeting",
            dd::command(dd::key<jobs::new_note::NoteAssociation>("calendarAssociation"),
                        [services](const jobs::new_note::NoteAssociation& given) {
                          const note::markdown::CalendarAssociation association{given.id, given.account,
                                                                                given.calendar_id, given.start};
                          return calendar_notes::find_calendar_meeting(association, services);
                        }));
}

}  // namespace orvane::desktop_calendar
