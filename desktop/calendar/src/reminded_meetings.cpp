// The meetings a prompt was shown for, kept between runs in one state file of the data
// directory: a meeting is reminded of once, however often the program starts meanwhile.
#include <algorithm>

#include "orvane/base/util/state_file.hpp"
#include "orvane/calendar/meeting_room.hpp"
#include "orvane/desktop_calendar/tray_calendar.hpp"
#include "orvane/desktop_state/state_file_reads.hpp"

namespace orvane::desktop_calendar::main {

namespace {

namespace fs = std::filesystem;

// A reminder opens at most 10 minutes into a meeting and no list holds more than two
// days of meetings: far fewer are kept at once.
constexpr std::size_t kept_at_most = 500;

base::util::StateFile<RemindedMeetings> reminded_file(const fs::path& file) {
  return {file, desktop_state::desktop_state_rules()};
}

// A meeting whose end cannot be read stays until newer ones push it out.
bool over(const RemindedMeeting& meeting, Clock::time_point now) {
  const auto end = calendar::meeting_room::parse_event_time(meeting.end);
  return end && *end <= now;
}

}  // namespace

const json::Record<RemindedMeeting>& RemindedMeeting::json_record() {
  static const json::Record<RemindedMeeting> r{"RemindedMeeting",
                                               {json::required("identity", &RemindedMeeting::identity),
                                                json::required("end", &RemindedMeeting::end)}};
  return r;
}

const json::Record<RemindedMeetings>& RemindedMeetings::json_record() {
  static const json::Record<RemindedMeetings> r{"RemindedMeetings",
                                                {json::optional_defaulted("meetings", &RemindedMeetings::meetings)}};
  return r;
}

std::set<std::string> read_reminded_meetings(const fs::path& file, Clock::time_point now) {
  std::set<std::string> identities;
  for (const RemindedMeeting& meeting : desktop_state::read_or_default(reminded_file(file), "calendar").meetings)
    if (!over(meeting, now)) identities.insert(meeting.identity);
  return identities;
}

void remember_reminded_meeting(const fs::path& file, const calendar::CalendarEvent& event, Clock::time_point now) {
  const auto saved = desktop_state::change_state_file(reminded_file(file), "calendar", [&](RemindedMeetings& kept) {
    std::erase_if(kept.meetings, [&](const RemindedMeeting& m) { return over(m, now); });
    kept.meetings.push_back({calendar::event_identity(event), event.end});
    if (kept.meetings.size() > kept_at_most)
      kept.meetings.erase(kept.meetings.begin(), kept.meetings.end() - static_cast<std::ptrdiff_t>(kept_at_most));
  });
  if (!saved) spdlog::warn("[calendar] the meeting reminded of could not be kept: {}", saved.error().text());
}

}  // namespace orvane::desktop_calendar::main
