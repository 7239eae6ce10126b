// The meeting reminder's actions: the one pending reminder and its token, the muted
// events, the rooms call detection leaves alone, and what each of the reminder window's
// seven buttons does (`commands::cmd_meeting_prompt_action`). Opening the reminder
// window, its timing and call detection itself belong elsewhere: what the actions need
// of them arrives through `ReminderActionServices`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/desktop_call_prompts/call_prompt_error.hpp"
#include "orvane/desktop_state/desktop_error.hpp"

namespace orvane::desktop_call_prompts::call_prompt {

// The process's pending reminder (at most one), the counter its tokens come from, and
// the muted events. Each behind its own lock, held only to read or change it.
class Reminders {
 public:
  // The reminder window's opening makes `event` the pending reminder under a fresh
  // token (one never handed out before in this run), which it answers.
  std::uint64_t make_pending(calendar::CalendarEvent event);
  // A token never handed out before in this run.
  std::uint64_t next_token();
  // Makes (token, event) the pending reminder, replacing the one there.
  void show(std::uint64_t token, calendar::CalendarEvent event);
  // Clears the pending reminder when it carries `token`.
  void drop(std::uint64_t token);
  // Clears the pending reminder when its event has no match in `events` (by
  // `calendar::event_identity`); whether it did.
  bool withdraw_if_missing(const std::vector<calendar::CalendarEvent>& events);
  // Clears the pending reminder when its event is `event` (by `calendar::event_identity`);
  // whether it did.
  bool withdraw_for(const calendar::CalendarEvent& event);
  // Moves the pending reminder out when it carries `token`; none otherwise.
  std::optional<calendar::CalendarEvent> take(std::uint64_t token);
  // Makes (token, event) pending again when nothing is pending; else drops it.
  void pending_meeting_prompt(std::uint64_t token, calendar::CalendarEvent event);
  std::optional<std::uint64_t> pending_token() const;
  // A copy of the pending reminder's event, left pending.
  std::optional<calendar::CalendarEvent> pending_event() const;

  // Muted events, by `calendar::event_identity`: no reminder comes back for them.
  void mute(std::string identity);
  bool is_muted(std::string_view identity) const;

 private:
  struct Pending {
    std::uint64_t token;
    calendar::CalendarEvent event;
  };
  mutable std::mutex pending_mutex_;
  std::optional<Pending> pending_;
  std::uint64_t next_token_ = 1;
  mutable std::mutex muted_mutex_;
  std::set<std::string, std::less<>> muted_;
};
Reminders& process_reminders();

}  // namespace orvane::desktop_call_prompts::call_prompt

namespace orvane::desktop_call_prompts::call_detect {

// The meeting rooms (`MeetingRoom::key`) for which call detection shows no call prompt
// of its own: a reminder already dealt with the meeting.
class HandledRooms {
 public:
  void take_meeting_prompt(std::string room_key);
  bool contains(std::string_view room_key) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> keys_;
};
HandledRooms& process_handled_rooms();

}  // namespace orvane::desktop_call_prompts::call_detect

namespace orvane::desktop_call_prompts::commands {

struct ReminderActionResult {
  bool linkOpened = false;
  bool recordingStarted = false;
  std::optional<std::string> recordingError;

  static const json::Record<ReminderActionResult>& json_record();
  bool operator==(const ReminderActionResult&) const = default;
};

struct ReminderActionServices {
  call_prompt::Reminders* reminders = &call_prompt::process_reminders();
  call_detect::HandledRooms* handled_rooms = &call_detect::process_handled_rooms();
  // Opens a meeting link through the one link check and the desktop's opener.
  std::function<std::expected<void, call_prompt::CallPromptError>(std::string_view link)> open_link;
  std::function<void()> show_main_window;
  // Sends an event with its JSON payload to every window; failures are ignored.
  std::function<void(std::string_view event, const std::string& payload)> emit;
  // Starts a call recording for the meeting (source "meeting_reminder"). Unset: this
  // build cannot, and the action reports that as the recording's error.
  std::function<std::expected<void, call_prompt::CallPromptError>(const calendar::CalendarEvent& event)>
      start_recording_from_reminder;
  // Opens the reminder window for `event` again, on the main thread; false when none
  // opens (a recording runs). Unset: a snoozed reminder cannot come back, which is logged.
  std::function<bool(const calendar::CalendarEvent& event)> show_meeting_prompt;
  // Whether the event's reminder is still registered as shown; unset counts as yes.
  std::function<bool(const calendar::CalendarEvent& event)> reminder_still_shown;
  std::function<std::expected<void, desktop_state::DesktopError>()> close_meeting_prompt_window;
  // Starts the snooze's waiter; unset: a detached thread.
  std::function<void(std::function<void()> body)> spawn;
  std::chrono::milliseconds snooze_delay{std::chrono::seconds(60)};
};

// "calendar:open-notes": the event as its JSON object with "focus_draft" and
// "recording" set; just those two when the event does not write as JSON.
std::string open_notes_payload(const calendar::CalendarEvent& event, bool focus_draft, bool recording);

// The reminder window's action `action` on the reminder `token`: an unknown action, a
// reminder no longer current, a meeting without a link, the opener's or the window's
// error; a recording that cannot start is an answer carrying its error's text, the
// reminder pending again and its window left open.
std::expected<ReminderActionResult, call_prompt::CallPromptError> cmd_meeting_prompt_action(
    std::uint64_t token, std::string_view action, const ReminderActionServices& services);

// The snooze's waiter: sleeps `delay` (resuming when woken early), then asks for the
// reminder again, with the minutes left counted afresh, unless the event was muted or
// is no longer listed. A reminder that could not open then (a recording ran) stays due:
// it is asked for again after each `delay` until it opens, while a reminder still opens
// for its meeting (up to ten minutes into it, never past its end).
void snooze_reminder(const calendar::CalendarEvent& event, const ReminderActionServices& services);

}  // namespace orvane::desktop_call_prompts::commands
