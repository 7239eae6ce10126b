// The call room offer: on each call detection pass, whether the meeting room in the
// browser's active tab is offered for recording, whether the room offered earlier is
// withdrawn, or whether nothing changes. A room is offered once (its key is remembered),
// never while its call prompt runs or while it is being recorded, and only for call
// applications the settings watch; an offer lapses after two minutes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "orvane/calendar/meeting_room.hpp"
#include "orvane/config/capture_sections.hpp"

namespace orvane::desktop::call_detect {

using WallClock = std::chrono::system_clock;

// The call application a room stands for: "google-meet", "teams-web", "zoom.us", "Webex".
std::string_view room_app(calendar::meeting_room::MeetingRoomKind kind);

// Whether the settings allow offers for `app`: it is among the watched applications
// and not among the ignored ones, names compared without regard to ASCII case.
bool room_offers_allowed(const config::CallDetectionConfig& settings, std::string_view app);

// Kept by the detection loop from one pass to the next.
struct RoomOfferState {
  std::optional<calendar::meeting_room::MeetingRoom> offered_room;
  WallClock::time_point offered_at{};
  // Keys of rooms offered before; a set holding more than 255 is emptied before the
  // next key joins it, so older rooms can be offered again.
  std::unordered_set<std::string> offered_keys;
};

inline constexpr std::size_t most_offered_keys = 255;
// An offer older than this many whole seconds is withdrawn.
inline constexpr std::int64_t offer_lasts_secs = 119;

enum class RoomOfferKind : std::uint8_t { offer, unchanged, withdrawn, none };

struct RoomOfferOutcome {
  RoomOfferKind kind = RoomOfferKind::none;
  std::optional<calendar::meeting_room::MeetingRoom> room;  // the offered room, with `offer`
  bool operator==(const RoomOfferOutcome&) const = default;
};

// What one pass sees.
struct RoomOfferPass {
  std::optional<std::string_view> tab_url;
  WallClock::time_point now;
  const config::CallDetectionConfig& settings;
  // The key of the room being recorded, if any.
  std::optional<std::string_view> recording_key;
  // Whether the call prompt of a key was started; unset is never.
  std::function<bool(std::string_view key)> prompt_started;
};

// Changes `state` as the pass decides. A clock that went back counts as no time passed.
RoomOfferOutcome decide_room_offer(RoomOfferState& state, const RoomOfferPass& pass);

}  // namespace orvane::desktop::call_detect
