// The meeting prompt: the small floating window that opens shortly before a calendar
// meeting, and its bookkeeping: the prompt data its page reads (`store_meeting_prompt`), the
// meetings still listed as of the last calendar refresh, the prompt on screen (the
// pending reminder of `call_prompt::Reminders`) and its withdrawal when its meeting
// changed. When to remind is the tray calendar refresh's decision; the prompt's buttons
// are `commands::cmd_meeting_prompt_action`'s.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/desktop_libreta/libreta_state.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/desktop_call_prompts/meeting_reminders.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_windows/floating_cards.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_recording::commands {
struct RecordingStartServices;
}

namespace orvane::desktop_call_prompts::call_prompt {

using Clock = base::timefmt::Clock;

inline constexpr std::string_view meeting_prompt_label = desktop_windows::commands::reminder_label;

// The host is the domain or one of its subdomains.
bool host_matches(std::string_view host, std::string_view domain);

// "teams", "meet" or "zoom" for a link that begins "https://" on one of those services'
// hosts (user part and port left out); none for any other link.
std::optional<std::string_view> link_kind(std::string_view url);

// Whole minutes until `start`, rounded up (0 once less than a second is left); none for
// a time that does not read.
std::optional<std::int64_t> time_until_start(std::string_view start, Clock::time_point now);

// The event with its readable times in RFC 3339 form (local, with the offset) and its
// `minutes_until` counted afresh, toward zero (negative once it has begun).
calendar::CalendarEvent refreshed_event(calendar::CalendarEvent event, Clock::time_point now);

// No event of `events` has the identity of `event`.
bool event_missing_from(const calendar::CalendarEvent& event, const std::vector<calendar::CalendarEvent>& events);

// The upcoming meetings as of the last calendar refresh, and every meeting prompted
// since. Before the first refresh every meeting counts as listed.
class ListedMeetings {
 public:
  void replace(std::vector<calendar::CalendarEvent> events);
  void add_if_missing(const calendar::CalendarEvent& event);
  bool still_listed(const calendar::CalendarEvent& event) const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<calendar::CalendarEvent>> events_;
};
ListedMeetings& process_listed_meetings();

// Over the process's listed meetings and reminders.
bool event_still_listed(const calendar::CalendarEvent& event);
bool reminder_dismissed(const calendar::CalendarEvent& event);

// The prompt window for `token`, at the top right of `area` (the work area of the main
// window's monitor, else of the primary one), at (1060, 17) when none is known. The
// libreta opens at that same corner, so a libreta on screen (`libreta`, in points) moves
// the card beside it, else below it, and never over its header. It floats above the
// other windows and never takes the focus from them.
desktop_state::WindowSpec meeting_prompt_window_spec(
    std::uint64_t token, std::optional<desktop_state::MonitorArea> area,
    std::optional<desktop_libreta::commands::LibretaFrame> libreta = std::nullopt);

struct MeetingPromptServices {
  std::function<desktop_state::Shell*()> shell;
  // Unset: no prompt can be shown, which is logged.
  std::shared_ptr<desktop_state::AppState> state;
  Reminders* reminders = &process_reminders();
  ListedMeetings* listed = &process_listed_meetings();
};

// Opens the prompt for `event` (none while a recording runs), replacing one on screen.
// Its data waits under a fresh token for the page; the window is built on the main
// thread, which then calls `shown`, and a window that cannot be built leaves nothing of
// the prompt behind and never calls it. False when no prompt is opened at all (a
// recording runs, or the shell or the application state is missing).
bool show_meeting_prompt(const MeetingPromptServices& services, const calendar::CalendarEvent& event,
                         std::function<void()> shown = {});

// Stores `events` as the listed meetings and withdraws the prompt on screen when its
// meeting is no longer among them.
void withdraw_changed_reminder(const MeetingPromptServices& services,
                               const std::vector<calendar::CalendarEvent>& events);

// A recording of `event`'s meeting has begun, whichever road started it: the reminder of
// that meeting goes, and its window closes; a reminder of another meeting stays.
void withdraw_recorded_reminder(const MeetingPromptServices& services, const calendar::CalendarEvent& event);

}  // namespace orvane::desktop_call_prompts::call_prompt

namespace orvane::desktop_call_prompts::commands {

// A call recording of the meeting from a reminder, the prompt or the tray: its title,
// the event with fresh times, origin "meeting_reminder". When the settings ask for
// consent first the main window shows the disclosure and nothing starts, which the
// answer says.
std::expected<void, call_prompt::CallPromptError> start_recording_from_reminder(
    desktop_state::AppState& state, const calendar::CalendarEvent& event,
    const desktop_recording::commands::RecordingStartServices& services);

}  // namespace orvane::desktop_call_prompts::commands
