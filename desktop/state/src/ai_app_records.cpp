// The shared meeting entry's form.
#include "orvane/desktop_state/ai_app_records.hpp"

namespace orvane::desktop_state::connector {

const json::Record<SharedMeetingEntry>& SharedMeetingEntry::json_record() {
  using S = SharedMeetingEntry;
  static const json::Record<S> r{"SharedMeetingEntry",
                                 {
                                     json::required("path", &S::path),
                                     json::required("meeting_id", &S::meeting_id),
                                     json::optional("title", &S::title),
                                     json::optional("date", &S::date),
                                     json::required("available", &S::available),
                                     json::defaulted("archived", &S::archived),
                                 }};
  return r;
}

}  // namespace orvane::desktop_state::connector
