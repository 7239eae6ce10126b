// The note window's records as the pages send them: the calendar event a note is
// linked with and the changes to a saved note, read beside the note commands' own
// types (snake_case keys). `event` of the changes keeps three states: absent (keep
// the link), null (remove it), an event (link it).
#pragma once

#include "orvane/base/json/record.hpp"
#include "orvane/jobs/new_note.hpp"

namespace orvane::json {

// {id, account, calendar_id, start}, all required: the calendar association's JSON
// form, named so in failures.
template <>
struct RecordOf<jobs::new_note::NoteAssociation> {
  static const Record<jobs::new_note::NoteAssociation>& get();
};

// {title, attendees, association}: a title required, no attendees by default, no
// association when absent or null.
template <>
struct RecordOf<jobs::new_note::NoteEvent> {
  static const Record<jobs::new_note::NoteEvent>& get();
};

// {title, notes, expected, expected_title, event}; `event` left out on writing when it
// was not given.
template <>
struct RecordOf<jobs::new_note::NoteChanges> {
  static const Record<jobs::new_note::NoteChanges>& get();
};

}  // namespace orvane::json
