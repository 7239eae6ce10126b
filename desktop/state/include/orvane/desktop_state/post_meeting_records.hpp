// The records inside the post-meeting panel's state: the follow-up mail draft with its
// recipients, and the action lines prepared for reminders, tasks and copying. The
// records are the post-meeting reading's own (core post_meeting), written with every
// key, an absent recipient name or address as null.
#pragma once

#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/post_meeting/post_meeting.hpp"

namespace orvane::desktop_state::post_meeting {

using MailRecipient = ::orvane::post_meeting::Participant;
using MailDraft = ::orvane::post_meeting::EmailDraft;
using ActionLine = ::orvane::post_meeting::ExportLine;

// The state's `lines`: one list per follow-up destination.
struct PostMeetingLines {
  std::vector<ActionLine> reminders;
  std::vector<ActionLine> vorlix;
  std::vector<ActionLine> copy_list;

  static const json::Record<PostMeetingLines>& json_record();
  bool operator==(const PostMeetingLines&) const = default;
};

// Reminders become tasks of Pellum's calendar file in the calendars folder, which
// calendar and task applications show: the state's `reminders_available` is true.
inline constexpr bool reminders_available = true;

}  // namespace orvane::desktop_state::post_meeting
