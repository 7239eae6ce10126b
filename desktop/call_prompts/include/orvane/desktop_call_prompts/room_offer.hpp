// Meeting room offers: a meeting opened in the front browser tab is offered for
// recording through the call prompt before anyone joins, once per room, and withdrawn
// after two minutes nobody answered; its calendar event is looked up beside it. The
// same bookkeeping tells a starting recording which call app and event it belongs to.
// The program reads the front tab over the accessibility bus of an X11 session
// (`system_front_tab`); elsewhere it says why it cannot, and no room offer is made.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/calendar/meeting_room.hpp"
#include "orvane/config/capture_sections.hpp"
#include "orvane/desktop_call_prompts/call_prompt.hpp"
#include "orvane/desktop_state/desktop_error.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_call_prompts::call_detect {

using RoomClock = std::chrono::steady_clock;

// The call application a room stands for: "google-meet", "teams-web", "zoom.us", "Webex".
std::string_view room_app(calendar::meeting_room::MeetingRoomKind kind);

// Offers are made for a room when its call app is among the watched ones (ASCII case
// ignored) and its display name ("Google Meet") is not among the ignored ones, as the
// prompt's "never ask" stores it (trimmed, ASCII case ignored).
bool room_offers_enabled(const config::CallDetectionConfig& settings, const calendar::meeting_room::MeetingRoom& room);

// Kept by the detection loop from one pass to the next.
struct RoomOfferTracker {
  std::optional<calendar::meeting_room::MeetingRoom> room;
  RoomClock::time_point first_seen{};
  // Keys of rooms offered before; a set holding more than 255 is emptied before the
  // next key joins it, so older rooms can be offered again.
  std::unordered_set<std::string> offered_keys;
};

inline constexpr std::size_t most_offered_keys = 255;
// An offer nobody answered within this many whole seconds is withdrawn.
inline constexpr std::int64_t offer_lasts_secs = 119;

enum class RoomOfferKind : std::uint8_t { offer, withdraw, tracking, idle };

struct RoomOfferDecision {
  RoomOfferKind kind = RoomOfferKind::idle;
  std::optional<calendar::meeting_room::MeetingRoom> room;  // the offered room, with `offer`
  bool operator==(const RoomOfferDecision&) const = default;
};

// What one pass sees.
struct RoomOfferPass {
  std::optional<std::string_view> tab_url;
  RoomClock::time_point now;
  const config::CallDetectionConfig& settings;
  // The key of the room of the meeting the reminder shows, if any: that offer is its own.
  std::optional<std::string_view> reminder_key;
  // Whether a key was dismissed, started or recorded; unset, the prompt's own record.
  std::function<bool(std::string_view key)> handled;
};

// Changes `tracker` as the pass decides: a tracked room whose key was handled is
// forgotten silently, one older than two minutes is withdrawn; a tab's room not offered
// before, not handled, enabled and not the reminder's is offered.
RoomOfferDecision decide_room_offer(RoomOfferTracker& tracker, const RoomOfferPass& pass);

// The browser's front tab: the browser's application name, the address (empty when
// none could be read) and the tab's title.
struct FrontTab {
  std::string browser;
  std::string url;
  std::string title;
};

// The front tab as this platform reads it: the address bar of the browser window in
// front, over AT-SPI; none when no known browser is in front. Under Wayland, or with
// the accessibility bus off, why it cannot be read.
std::expected<std::optional<FrontTab>, desktop_state::DesktopError> system_front_tab();

struct RoomOfferServices {
  PromptHost prompt;
  // The front tab, none when no browser is in front, or why it cannot be read (the
  // program's: `system_front_tab`); a pass without a tab makes no offer.
  std::function<std::expected<std::optional<FrontTab>, desktop_state::DesktopError>()> front_tab;
  // The meeting reminder's room key, when its meeting has a room link.
  std::function<std::optional<std::string>()> reminder_key;
  // Call detection's log writer (action, app name, process name, details); unset, not logged.
  std::function<void(std::string_view, std::string_view, std::string_view, nlohmann::json)> log_event;
  // The calendar events under way and those of the next 20 minutes; unset, none.
  std::function<std::vector<calendar::CalendarEvent>()> calendar_events;
  // Starts the calendar lookup of an offer; unset, on a detached thread of its own.
  std::function<void(std::function<void()>)> spawn;
  std::function<RoomClock::time_point()> now;  // unset: the monotonic clock
};

// The detection loop's room offers: one pass while nothing records, whether a room is
// tracked, and forgetting it (detection turned off, a recording running).
class RoomOffers {
 public:
  explicit RoomOffers(RoomOfferServices services) : services_(std::move(services)) {}
  void pass(const config::CallDetectionConfig& settings);
  bool tracked() const { return tracker_.room.has_value(); }
  void forget() { tracker_.room.reset(); }
  const RoomOfferTracker& tracker() const { return tracker_; }

 private:
  RoomOfferServices services_;
  RoomOfferTracker tracker_;
  bool front_tab_refusal_logged_ = false;
  RoomClock::time_point front_tab_paused_until_{};
};

// The room the front tab showed within the last 3 s in `browser`, while call detection
// is on, the browser is not ignored and offers are enabled for the room.
std::optional<calendar::meeting_room::MeetingRoom> recent_front_room(std::string_view browser,
                                                                     const config::CallDetectionConfig& settings,
                                                                     RoomClock::time_point now = RoomClock::now());
// The calendar event the last lookup found for `room`, while it still belongs to the
// room now (from 15 min before its start until its end).
std::optional<calendar::CalendarEvent> room_calendar_event(const calendar::meeting_room::MeetingRoom& room);
// The lookup an offer starts: the first event that belongs to the room now is kept for
// the recording and joins the prompt's offer of the same key.
void match_room_calendar(const RoomOfferServices& services, const calendar::meeting_room::MeetingRoom& room,
                         const std::string& app_name, const std::string& process_name);

// The call app of a recording being prepared, and the calendar event the front tab's
// room brings when the recording has none: from the prompt app, the hint app, the
// event's link and, for a call, the prompt's process name and the room or the call app
// running.
struct RecordingCallApp {
  std::optional<std::string> call_app;
  std::optional<calendar::CalendarEvent> calendar_event;
};
RecordingCallApp detect_call_app(const std::optional<std::string>& prompt_app,
                                 const std::optional<std::string>& hint_app,
                                 std::optional<calendar::CalendarEvent> calendar_event, const config::Config& config,
                                 bool call);

}  // namespace orvane::desktop_call_prompts::call_detect
