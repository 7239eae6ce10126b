// The note window's records on the record kit.
#include "orvane/desktop_main/note_inputs.hpp"

namespace orvane::json {

using jobs::new_note::NoteAssociation;
using jobs::new_note::NoteChanges;
using jobs::new_note::NoteEvent;

const Record<NoteAssociation>& RecordOf<NoteAssociation>::get() {
  using A = NoteAssociation;
  static const Record<A> r{"CalendarAssociation",
                           {required("id", &A::id), required("account", &A::account),
                            required("calendar_id", &A::calendar_id), required("start", &A::start)}};
  return r;
}

const Record<NoteEvent>& RecordOf<NoteEvent>::get() {
  using E = NoteEvent;
  static const Record<E> r{"NoteEvent",
                           {required("title", &E::title), defaulted("attendees", &E::attendees),
                            optional("association", &E::association)}};
  return r;
}

const Record<NoteChanges>& RecordOf<NoteChanges>::get() {
  using C = NoteChanges;
  static const Record<C> r{"NoteChanges",
                           {optional("title", &C::title), optional("notes", &C::notes),
                            optional("expected", &C::expected), optional("expected_title", &C::expected_title),
                            three_state("event", &C::event)}};
  return r;
}

}  // namespace orvane::json
