// Meeting room offers: the decision, the detection loop's pass, the front tab's room
// and its calendar event for a recording that starts soon after, and the call app of a
// recording being prepared.
#include "orvane/desktop_call_prompts/room_offer.hpp"

#include <algorithm>
#include <thread>
#include <variant>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/capture/capture_steps.hpp"
#include "orvane/config/call_apps.hpp"
#include "orvane/config/config.hpp"
#include "orvane/platform/browser_tab.hpp"

namespace orvane::desktop_call_prompts::call_detect {

using desktop_state::Guarded;

namespace mr = calendar::meeting_room;

namespace {

using namespace std::chrono_literals;

// A recording started within this of the tab's reading gets the tab's room.
constexpr auto front_room_lasts = 3s;
// The front tab is not read again for this long after it could not be.
constexpr auto front_tab_pause = 30s;

struct FrontRoom {
  std::optional<mr::MeetingRoom> room;
  std::string browser;
  RoomClock::time_point seen_at{};
};

struct RoomMatch {
  mr::MeetingRoom room;
  calendar::CalendarEvent event;
};

Guarded<std::optional<FrontRoom>>& front_room_slot() {
  static Guarded<std::optional<FrontRoom>> slot;
  return slot;
}

Guarded<std::optional<RoomMatch>>& room_match_slot() {
  static Guarded<std::optional<RoomMatch>> slot;
  return slot;
}

std::int64_t whole_seconds_since(RoomClock::time_point then, RoomClock::time_point now) {
  if (now <= then) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

bool handled(const RoomOfferPass& pass, std::string_view key) {
  return pass.handled ? pass.handled(key) : prompt_key_handled(key);
}

RoomOfferDecision settled(const RoomOfferTracker& tracker) {
  return {tracker.room ? RoomOfferKind::tracking : RoomOfferKind::idle, std::nullopt};
}

void log(const RoomOfferServices& s, std::string_view action, std::string_view app, std::string_view process,
         nlohmann::json details) {
  if (s.log_event) s.log_event(action, app, process, std::move(details));
}

// The front room as this pass saw it: kept for the same browser when its tab gave no
// address, gone without a browser.
void note_front_room(const std::optional<FrontTab>& tab, const std::optional<mr::MeetingRoom>& room,
                     RoomClock::time_point now) {
  front_room_slot().with([&](std::optional<FrontRoom>& front) {
    if (!tab) {
      front.reset();
    } else if (tab->url.empty()) {
      if (front && front->browser != tab->browser) front.reset();
    } else {
      front = FrontRoom{room, tab->browser, now};
    }
  });
}

}  // namespace

std::string_view room_app(mr::MeetingRoomKind kind) {
  switch (kind) {
    case mr::MeetingRoomKind::meet:
      return "google-meet";
    case mr::MeetingRoomKind::teams:
      return "teams-web";
    case mr::MeetingRoomKind::zoom:
      return "zoom.us";
    case mr::MeetingRoomKind::webex:
      return "Webex";
  }
  return "google-meet";
}

bool room_offers_enabled(const config::CallDetectionConfig& settings, const mr::MeetingRoom& room) {
  const std::string_view app = room_app(room.kind);
  const auto named = [app](const std::string& name) { return base::text::equals_ignore_ascii_case(name, app); };
  return std::ranges::any_of(settings.apps, named) &&
         !config::call_apps::ignored_by_person(settings.ignored_apps, config::call_apps::call_app_display_name(app));
}

RoomOfferDecision decide_room_offer(RoomOfferTracker& tracker, const RoomOfferPass& pass) {
  if (tracker.room) {
    if (handled(pass, tracker.room->key())) {
      // Dismissed or started: nothing to withdraw, and another room may be offered.
      tracker.room.reset();
    } else if (whole_seconds_since(tracker.first_seen, pass.now) > offer_lasts_secs) {
      tracker.room.reset();
      return {RoomOfferKind::withdraw, std::nullopt};
    }
  }
  if (!pass.tab_url) return settled(tracker);
  std::optional<mr::MeetingRoom> room = mr::room_from_url(*pass.tab_url);
  if (!room) return settled(tracker);
  std::string key = room->key();
  if (tracker.offered_keys.contains(key) || handled(pass, key) || !room_offers_enabled(pass.settings, *room) ||
      (pass.reminder_key && *pass.reminder_key == key))
    return settled(tracker);
  if (tracker.offered_keys.size() > most_offered_keys) tracker.offered_keys.clear();
  tracker.offered_keys.insert(std::move(key));
  tracker.room = room;
  tracker.first_seen = pass.now;
  return {RoomOfferKind::offer, std::move(room)};
}

std::expected<std::optional<FrontTab>, desktop_state::DesktopError> system_front_tab() {
  auto read = platform::browser_tab::front_tab();
  if (!read) {
    if (std::holds_alternative<platform::PlatformError::NotX11Session>(read.error().value))
      return desktop_state::desktop_error("Reading the front browser tab needs an X11 session.");
    return desktop_state::desktop_error(read.error().text());
  }
  if (!*read) return std::nullopt;
  return FrontTab{std::move((*read)->browser), std::move((*read)->url), std::move((*read)->title)};
}

void RoomOffers::pass(const config::CallDetectionConfig& settings) {
  const auto now = services_.now ? services_.now() : RoomClock::now();
  std::optional<FrontTab> tab;
  if (services_.front_tab && now >= front_tab_paused_until_) {
    auto read = services_.front_tab();
    if (read) {
      tab = std::move(*read);
    } else {
      // A refusal stands for a while: each reading asks the buses again.
      front_tab_paused_until_ = now + front_tab_pause;
      if (!front_tab_refusal_logged_) {
        // Said once: every pass would say the same.
        front_tab_refusal_logged_ = true;
        log(services_, "room_offer_unavailable", "", "", {{"reason", read.error().text()}});
      }
    }
  }
  std::optional<mr::MeetingRoom> room;
  if (tab && !tab->url.empty()) {
    room = mr::room_from_url(tab->url);
    if (room && !room_offers_enabled(settings, *room)) room.reset();
  }
  note_front_room(tab, room, now);
  const std::optional<std::string> reminder = services_.reminder_key ? services_.reminder_key() : std::nullopt;
  std::optional<std::string_view> url;
  if (tab && !tab->url.empty()) url = tab->url;
  RoomOfferPass pass{url, now, settings, reminder,
                     [this](std::string_view key) { return services_.prompt.key_handled(key); }};
  const RoomOfferDecision decision = decide_room_offer(tracker_, pass);
  if (decision.kind == RoomOfferKind::withdraw) {
    withdraw_call_prompt(services_.prompt, false);
    log(services_, "room_offer_withdrawn", "", "", nlohmann::json::object());
    return;
  }
  if (decision.kind != RoomOfferKind::offer) return;
  const mr::MeetingRoom& offered = *decision.room;
  std::string process(room_app(offered.kind));
  std::string app = config::call_apps::call_app_display_name(process);
  offer_call_prompt(services_.prompt, CallPrompt{app, process, offered.key(), std::nullopt}, false);
  auto lookup = [services = services_, offered, app, process] { match_room_calendar(services, offered, app, process); };
  if (services_.spawn) {
    services_.spawn(std::move(lookup));
    return;
  }
  try {
    std::thread(std::move(lookup)).detach();
  } catch (const std::system_error&) {
    // The offer stands without its calendar event.
    log(services_, "room_offer_shown", app, process, {{"calendar_match", false}});
  }
}

void match_room_calendar(const RoomOfferServices& services, const mr::MeetingRoom& room, const std::string& app_name,
                         const std::string& process_name) {
  const std::vector<calendar::CalendarEvent> events =
      services.calendar_events ? services.calendar_events() : std::vector<calendar::CalendarEvent>{};
  const auto found = mr::events_for_room(room, base::timefmt::Clock::now(), events);
  std::optional<calendar::CalendarEvent> event;
  if (!found.empty()) event = *found.front();
  room_match_slot().set(event ? std::optional(RoomMatch{room, *event}) : std::nullopt);
  log(services, "room_offer_shown", app_name, process_name, {{"calendar_match", event.has_value()}});
  if (event) call_prompt::attach_calendar_event(services.prompt, room.key(), std::move(*event));
}

std::optional<mr::MeetingRoom> recent_front_room(std::string_view browser, const config::CallDetectionConfig& settings,
                                                 RoomClock::time_point now) {
  if (!settings.enabled || config::call_apps::ignored_by_person(settings.ignored_apps, browser)) return std::nullopt;
  const auto front = front_room_slot().get();
  if (!front || !front->room || front->browser != browser) return std::nullopt;
  if (now - front->seen_at > front_room_lasts) return std::nullopt;
  if (!room_offers_enabled(settings, *front->room)) return std::nullopt;
  return front->room;
}

std::optional<calendar::CalendarEvent> room_calendar_event(const mr::MeetingRoom& room) {
  const auto match = room_match_slot().get();
  if (!match || match->room != room) return std::nullopt;
  if (mr::events_for_room(room, base::timefmt::Clock::now(), {match->event}).empty()) return std::nullopt;
  return match->event;
}

RecordingCallApp detect_call_app(const std::optional<std::string>& prompt_app,
                                 const std::optional<std::string>& hint_app,
                                 std::optional<calendar::CalendarEvent> calendar_event, const config::Config& config,
                                 bool call) {
  std::optional<std::string> prompt_name;
  std::optional<std::string> detected;
  if (call) {
    prompt_name = prompt_process_name();
    if (!prompt_app && !hint_app) detected = capture::detect_active_call_app(config);
    if (!calendar_event) {
      const std::optional<std::string>& name = prompt_app ? prompt_app : hint_app ? hint_app : prompt_name;
      if (name) {
        if (auto room = recent_front_room(*name, config.call_detection)) {
          calendar_event = room_calendar_event(*room);
          detected = config::call_apps::call_app_display_name(room_app(room->kind));
        }
      }
    }
  }
  config::call_apps::CallAppHints hints;
  hints.app = prompt_app;
  hints.fallback_app = hint_app;
  if (calendar_event) hints.meeting_url = calendar_event->url;
  hints.detected_app = prompt_name;
  hints.detected_process = detected;
  hints.use_detection = call;
  return {config::call_apps::resolve_call_app(hints), std::move(calendar_event)};
}

}  // namespace orvane::desktop_call_prompts::call_detect
