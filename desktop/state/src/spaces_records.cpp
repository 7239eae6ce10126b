// The space suggestion's keys.
#include "orvane/desktop_state/spaces_records.hpp"

namespace orvane::json {

const Record<calendar::meeting_spaces::SpaceSuggestion>& RecordOf<calendar::meeting_spaces::SpaceSuggestion>::get() {
  using S = calendar::meeting_spaces::SpaceSuggestion;
  static const Record<S> r{"SpaceSuggestion",
                           {
                               required("space_id", &S::space_id),
                               required("space_name", &S::space_name),
                               required("score", &S::score),
                               required("reasons", &S::reasons),
                           }};
  return r;
}

}  // namespace orvane::json
