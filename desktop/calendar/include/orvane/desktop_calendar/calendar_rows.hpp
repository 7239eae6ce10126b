// The calendar, automation and call-prompt side's rows whose bodies this build has:
// the sample webhook payload, stopping every meeting's sharing with AI apps, and the
// meeting shown by a meeting prompt. Disconnecting a Google account and the speaker
// setup are bound by their own areas; ignoring a call app waits for call detection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_calendar/calendar_error.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/app_state.hpp"

namespace orvane::desktop_calendar::commands {

// What a meeting prompt shows: {title, minutesUntil, url, provider}; `minutesUntil` is
// negative once the meeting has started.
struct UpcomingMeeting {
  std::string title;
  std::int64_t minutes_until = 0;
  std::optional<std::string> url;
  std::optional<std::string> provider;

  static const json::Record<UpcomingMeeting>& json_record();
  bool operator==(const UpcomingMeeting&) const = default;
};

// The prompts whose data waits for their page at most.
inline constexpr std::size_t meeting_prompts_kept = 16;

// The prompt window opened under `token` shows `meeting`: kept until its page asks, or
// until it is the oldest of `meeting_prompts_kept` (the smallest tokens leave first).
void store_meeting_prompt(const desktop_state::AppState& state, std::uint64_t token, const UpcomingMeeting& meeting);
// The meeting waiting under `token`, handed out once; none when nothing waits there.
std::optional<UpcomingMeeting> take_meeting_prompt(const desktop_state::AppState& state, std::uint64_t token);

// Every read-modify-write of the AI apps' selection file holds this, so two commands
// never interleave their rewrites.
std::mutex& mcp_selection_lock();

// Writes an empty selection: AI apps read no meeting from their next request. The empty
// list of shared meetings, or the write's failure text.
std::expected<std::vector<std::string>, google_calendar::CalendarError> stop_sharing_all_meetings();

// The example `meeting.ready` document as JSON text, indented by two spaces.
std::string sample_payload_text();

}  // namespace orvane::desktop_calendar::commands

namespace orvane::desktop_calendar {

// "cmd_automations_sample_payload" -> the sample payload as one JSON string;
// "cmd_pellum_mcp_stop_sharing_all" -> [] or the write's failure text;
// "cmd_get_meeting_prompt" {token} (state) -> `UpcomingMeeting` or null.
void bind_calendar_rows(desktop_dispatch::Rows& rows);

}  // namespace orvane::desktop_calendar
