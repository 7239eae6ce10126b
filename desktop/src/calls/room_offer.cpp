// The call room offer decision.
#include "orvane/desktop/room_offer.hpp"

#include <algorithm>

#include "orvane/base/text/ascii.hpp"

namespace orvane::desktop::call_detect {

namespace mr = calendar::meeting_room;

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

bool room_offers_allowed(const config::CallDetectionConfig& settings, std::string_view app) {
  const auto named = [app](const std::string& name) { return base::text::equals_ignore_ascii_case(name, app); };
  return std::ranges::any_of(settings.apps, named) && std::ranges::none_of(settings.ignored_apps, named);
}

namespace {

std::int64_t whole_seconds_since(WallClock::time_point then, WallClock::time_point now) {
  if (now <= then) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

bool started(const RoomOfferPass& pass, std::string_view key) {
  return pass.prompt_started && pass.prompt_started(key);
}

RoomOfferOutcome settled(const RoomOfferState& state) {
  return {state.offered_room ? RoomOfferKind::unchanged : RoomOfferKind::none, std::nullopt};
}

}  // namespace

RoomOfferOutcome decide_room_offer(RoomOfferState& state, const RoomOfferPass& pass) {
  if (state.offered_room) {
    if (started(pass, state.offered_room->key())) {
      // Its prompt took over: the offer is done with, and another room may be offered.
      state.offered_room.reset();
    } else if (whole_seconds_since(state.offered_at, pass.now) > offer_lasts_secs) {
      state.offered_room.reset();
      return {RoomOfferKind::withdrawn, std::nullopt};
    }
  }
  if (!pass.tab_url) return settled(state);
  std::optional<mr::MeetingRoom> room = mr::room_from_url(*pass.tab_url);
  if (!room) return settled(state);
  std::string key = room->key();
  if (state.offered_keys.contains(key) || started(pass, key) ||
      !room_offers_allowed(pass.settings, room_app(room->kind)) || (pass.recording_key && *pass.recording_key == key))
    return settled(state);
  if (state.offered_keys.size() > most_offered_keys) state.offered_keys.clear();
  state.offered_keys.insert(std::move(key));
  state.offered_room = room;
  state.offered_at = pass.now;
  return {RoomOfferKind::offer, std::move(room)};
}

}  // namespace orvane::desktop::call_detect
