// The texts of the post-meeting reading's errors.
#include "orvane/post_meeting/post_meeting_error.hpp"

namespace orvane::post_meeting {

std::string PostMeetingError::text() const {
  return "cannot read the frontmatter: " + std::get<Frontmatter>(value).error.text();
}

}  // namespace orvane::post_meeting
