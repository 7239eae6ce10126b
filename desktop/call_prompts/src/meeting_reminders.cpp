// The reminder window's actions over the pending reminder, the muted events and the
// rooms call detection leaves alone.
#include "orvane/desktop_call_prompts/meeting_reminders.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <thread>

#include "orvane/calendar/calendar.hpp"
#include "orvane/calendar/meeting_room.hpp"
#include "orvane/desktop_calendar/tray_calendar.hpp"
#include "orvane/desktop_call_prompts/meeting_prompt.hpp"

namespace orvane::desktop_call_prompts::call_prompt {

std::uint64_t Reminders::make_pending(calendar::CalendarEvent event) {
  const std::lock_guard lock(pending_mutex_);
  const std::uint64_t token = next_token_++;
  pending_ = Pending{token, std::move(event)};
  return token;
}

std::uint64_t Reminders::next_token() {
  const std::lock_guard lock(pending_mutex_);
  return next_token_++;
}

void Reminders::show(std::uint64_t token, calendar::CalendarEvent event) {
  const std::lock_guard lock(pending_mutex_);
  pending_ = Pending{token, std::move(event)};
}

void Reminders::drop(std::uint64_t token) {
  const std::lock_guard lock(pending_mutex_);
  if (pending_ && pending_->token == token) pending_.reset();
}

bool Reminders::withdraw_if_missing(const std::vector<calendar::CalendarEvent>& events) {
  const std::lock_guard lock(pending_mutex_);
  if (!pending_) return false;
  const std::string identity = calendar::event_identity(pending_->event);
  for (const auto& event : events)
    if (calendar::event_identity(event) == identity) return false;
  pending_.reset();
  return true;
}

bool Reminders::withdraw_for(const calendar::CalendarEvent& event) {
  const std::lock_guard lock(pending_mutex_);
  if (!pending_ || calendar::event_identity(pending_->event) != calendar::event_identity(event)) return false;
  pending_.reset();
  return true;
}

std::optional<calendar::CalendarEvent> Reminders::take(std::uint64_t token) {
  const std::lock_guard lock(pending_mutex_);
  if (!pending_ || pending_->token != token) return std::nullopt;
  auto event = std::move(pending_->event);
  pending_.reset();
  return event;
}

void Reminders::pending_meeting_prompt(std::uint64_t token, calendar::CalendarEvent event) {
  const std::lock_guard lock(pending_mutex_);
  if (!pending_) pending_ = Pending{token, std::move(event)};
}

std::optional<std::uint64_t> Reminders::pending_token() const {
  const std::lock_guard lock(pending_mutex_);
  if (!pending_) return std::nullopt;
  return pending_->token;
}

std::optional<calendar::CalendarEvent> Reminders::pending_event() const {
  const std::lock_guard lock(pending_mutex_);
  if (!pending_) return std::nullopt;
  return pending_->event;
}

void Reminders::mute(std::string identity) {
  const std::lock_guard lock(muted_mutex_);
  muted_.insert(std::move(identity));
}

bool Reminders::is_muted(std::string_view identity) const {
  const std::lock_guard lock(muted_mutex_);
  return muted_.contains(identity);
}

Reminders& process_reminders() {
  static Reminders reminders;
  return reminders;
}

}  // namespace orvane::desktop_call_prompts::call_prompt

namespace orvane::desktop_call_prompts::call_detect {

void HandledRooms::take_meeting_prompt(std::string room_key) {
  const std::lock_guard lock(mutex_);
  keys_.insert(std::move(room_key));
}

bool HandledRooms::contains(std::string_view room_key) const {
  const std::lock_guard lock(mutex_);
  return keys_.contains(room_key);
}

HandledRooms& process_handled_rooms() {
  static HandledRooms rooms;
  return rooms;
}

}  // namespace orvane::desktop_call_prompts::call_detect

namespace orvane::desktop_call_prompts::commands {

namespace {

struct ActionRow {
  std::string_view word;
  bool opens_link;
  bool marks_room;
  bool shows_main;
  bool emits_notes;
  bool records;
};

// What each button does, in the order the reminder page shows them.
constexpr auto actions = std::to_array<ActionRow>({
    {"join", true, true, false, false, false},
    {"join-notes", true, true, true, true, false},
    {"join-record", true, true, false, true, true},
    {"record", false, true, false, true, true},
    {"notes", false, false, true, true, false},
    {"snooze", false, false, false, false, false},
    {"mute", false, true, false, false, false},
});

const ActionRow* action_row(std::string_view word) {
  for (const auto& row : actions)
    if (row.word == word) return &row;
  return nullptr;
}

// Whether a reminder still opens for `event` at `now`: not past its end, nor more than
// ten minutes into it (a time that does not read never stops it).
bool reminder_still_opens(const calendar::CalendarEvent& event, base::timefmt::Clock::time_point now) {
  using namespace std::chrono;
  if (const auto end = calendar::meeting_room::parse_event_time(event.end); end && *end <= now) return false;
  const auto start = calendar::meeting_room::parse_event_time(event.start);
  return !start || now - *start <= minutes(desktop_calendar::main::reminder_latest_minutes);
}

void spawn_snooze(const calendar::CalendarEvent& event, const ReminderActionServices& services) {
  if (!services.show_meeting_prompt) {
    std::fputs("[calendar] a snoozed reminder cannot come back in this build\n", stderr);
    return;
  }
  auto body = [event, services] { snooze_reminder(event, services); };
  if (services.spawn) {
    services.spawn(std::move(body));
    return;
  }
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    // The reminder is gone either way; the application goes on.
    std::fputs(fmt::format("[calendar] the snoozed reminder could not be kept: {}\n", e.what()).c_str(), stderr);
  }
}

}  // namespace

const json::Record<ReminderActionResult>& ReminderActionResult::json_record() {
  static const json::Record<ReminderActionResult> r{
      "ReminderActionResult",
      {
          json::required("linkOpened", &ReminderActionResult::linkOpened),
          json::required("recordingStarted", &ReminderActionResult::recordingStarted),
          json::optional("recordingError", &ReminderActionResult::recordingError),
      }};
  return r;
}

std::string open_notes_payload(const calendar::CalendarEvent& event, bool focus_draft, bool recording) {
  json::Json payload = json::write(event);
  payload["focus_draft"] = focus_draft;
  payload["recording"] = recording;
  try {
    return payload.dump();
  } catch (const std::exception&) {
    json::Json bare = json::Json::object();
    bare["focus_draft"] = focus_draft;
    bare["recording"] = recording;
    return bare.dump();
  }
}

std::expected<ReminderActionResult, call_prompt::CallPromptError> cmd_meeting_prompt_action(
    std::uint64_t token, std::string_view action, const ReminderActionServices& services) {
  using Error = call_prompt::CallPromptError;
  const ActionRow* row = action_row(action);
  if (row == nullptr) return std::unexpected(Error::UnknownAction{});
  auto taken = services.reminders->take(token);
  if (!taken) return std::unexpected(Error::ReminderGone{});
  const calendar::CalendarEvent event = std::move(*taken);
  const auto put_back = [&] { services.reminders->pending_meeting_prompt(token, event); };

  if (row->marks_room && event.url)
    if (auto room = calendar::meeting_room::room_from_url(*event.url))
      services.handled_rooms->take_meeting_prompt(room->key());

  ReminderActionResult result;
  if (row->word == "snooze") spawn_snooze(event, services);
  if (row->word == "mute") services.reminders->mute(calendar::event_identity(event));
  if (row->opens_link) {
    if (!event.url || event.url->empty()) {
      put_back();
      return std::unexpected(Error::NoLink{});
    }
    auto opened = services.open_link ? services.open_link(*event.url)
                                     : std::expected<void, Error>(std::unexpected(Error::NoLinkOpener{}));
    if (!opened) {
      put_back();
      return std::unexpected(std::move(opened.error()));
    }
    result.linkOpened = true;
  }
  if (row->shows_main && services.show_main_window) services.show_main_window();
  if (row->emits_notes && services.emit)
    services.emit("calendar:open-notes", open_notes_payload(event, !row->records, row->records));
  if (row->records) {
    auto started = services.start_recording_from_reminder
                       ? services.start_recording_from_reminder(event)
                       : std::expected<void, Error>(std::unexpected(Error::NoReminderStart{}));
    // A start handed to the consent disclosure goes on in the main window, which shows it
    // and starts the recording once confirmed: the reminder has done its part and closes.
    const bool handed_to_consent =
        !started && std::holds_alternative<call_prompt::CallPromptError::ConsentFirst>(started.error().value);
    if (!started && !handed_to_consent) {
      const std::string why = started.error().text();
      std::fputs(fmt::format("[calendar] reminder could not start recording: {}\n", why).c_str(), stderr);
      put_back();
      result.recordingError = why;
      return result;
    }
    result.recordingStarted = !handed_to_consent;
  }
  if (services.close_meeting_prompt_window)
    if (auto closed = services.close_meeting_prompt_window(); !closed) return std::unexpected(std::move(closed.error()));
  return result;
}

void snooze_reminder(const calendar::CalendarEvent& event, const ReminderActionServices& services) {
  for (;;) {
    // sleep_until resumes after an early wake until the instant itself has passed.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + services.snooze_delay);
    if (services.reminders->is_muted(calendar::event_identity(event))) return;
    if (services.reminder_still_shown && !services.reminder_still_shown(event)) return;
    if (!services.show_meeting_prompt) return;
    const auto now = base::timefmt::Clock::now();
    // The prompt says how soon the meeting starts as of now, not as of the snooze.
    calendar::CalendarEvent again = event;
    if (auto minutes = call_prompt::time_until_start(event.start, now)) again.minutes_until = *minutes;
    if (services.show_meeting_prompt(again)) return;
    if (!reminder_still_opens(event, now)) return;
  }
}

}  // namespace orvane::desktop_call_prompts::commands
