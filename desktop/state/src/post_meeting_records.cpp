// The post-meeting panel's lines record.
#include "orvane/desktop_state/post_meeting_records.hpp"

namespace orvane::desktop_state::post_meeting {

const json::Record<PostMeetingLines>& PostMeetingLines::json_record() {
  using L = PostMeetingLines;
  static const json::Record<L> r{"PostMeetingLines",
                                 {
                                     json::required("reminders", &L::reminders),
                                     json::required("vorlix", &L::vorlix),
                                     json::required("copy_list", &L::copy_list),
                                 }};
  return r;
}

}  // namespace orvane::desktop_state::post_meeting
