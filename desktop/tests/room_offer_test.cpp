// The call room offer over a clock the test sets: when an offer lapses (whole seconds,
// a clock that went back), which rooms are never offered, and the remembered keys.
#include "orvane/desktop/room_offer.hpp"

#include <gtest/gtest.h>

#include <set>

#include <fmt/core.h>

namespace orvane::desktop::call_detect {
namespace {

using namespace std::chrono_literals;
using calendar::meeting_room::MeetingRoom;
using calendar::meeting_room::MeetingRoomKind;

const WallClock::time_point t0 = std::chrono::sys_days{std::chrono::December / 28 / 2026} + 15h;

std::string zoom(int n) { return fmt::format("https://acme.zoom.us/j/{}?pwd=x", 100000000 + n); }
MeetingRoom zoom_room(int n) { return {std::to_string(100000000 + n), MeetingRoomKind::zoom}; }

struct Detection {
  config::CallDetectionConfig settings;
  RoomOfferState state;
  std::set<std::string, std::less<>> started;
  std::optional<std::string> recording;

  Detection() { settings.apps = {"google-meet", "teams-web", "zoom.us", "Webex"}; }

  RoomOfferOutcome pass(std::optional<std::string> tab, WallClock::time_point now) {
    RoomOfferPass p{tab, now, settings, recording, [this](std::string_view key) { return started.contains(key); }};
    return decide_room_offer(state, p);
  }
};

const RoomOfferOutcome unchanged{RoomOfferKind::unchanged, std::nullopt};
const RoomOfferOutcome none{RoomOfferKind::none, std::nullopt};
const RoomOfferOutcome withdrawn{RoomOfferKind::withdrawn, std::nullopt};
RoomOfferOutcome offer(MeetingRoom room) { return {RoomOfferKind::offer, std::move(room)}; }

TEST(RoomOffer, AnOfferLapsesAfterTwoWholeMinutes) {
  const struct {
    const char* what;
    WallClock::duration later;
    RoomOfferOutcome outcome;
  } cases[] = {
      {"119 s", 119s, unchanged},
      {"just under 120 s", 120s - 1us, unchanged},
      {"120 s", 120s, withdrawn},
      {"an hour", 1h, withdrawn},
      {"a clock that went back", -1h, unchanged},
  };
  for (const auto& c : cases) {
    Detection d;
    ASSERT_EQ(d.pass(zoom(1), t0), offer(zoom_room(1))) << c.what;
    // A tab that is no meeting room leaves the offer as it is until it lapses.
    EXPECT_EQ(d.pass("https://example.com/docs", t0 + c.later), c.outcome) << c.what;
    EXPECT_EQ(d.state.offered_room.has_value(), c.outcome == unchanged) << c.what;
  }
}

TEST(RoomOffer, ARoomIsOfferedOnceUntilTheRememberedKeysAreEmptied) {
  Detection d;
  ASSERT_EQ(d.pass(zoom(0), t0), offer(zoom_room(0)));
  ASSERT_EQ(d.pass(std::nullopt, t0 + 120s), withdrawn);
  // Seen again after its offer lapsed: its key is still remembered.
  EXPECT_EQ(d.pass(zoom(0), t0 + 121s), none);
  // Distinct rooms up to 256 keys are all remembered.
  for (int n = 1; n < 256; ++n) ASSERT_EQ(d.pass(zoom(n), t0 + 200s), offer(zoom_room(n))) << n;
  EXPECT_EQ(d.state.offered_keys.size(), 256u);
  EXPECT_EQ(d.pass(zoom(0), t0 + 200s), unchanged);
  // The 257th empties the set before its own key joins it.
  EXPECT_EQ(d.pass(zoom(256), t0 + 200s), offer(zoom_room(256)));
  EXPECT_EQ(d.state.offered_keys, (std::unordered_set<std::string>{"zoom:100000256"}));
  EXPECT_EQ(d.pass(zoom(0), t0 + 201s), offer(zoom_room(0)));
}

TEST(RoomOffer, RoomsThatAreNeverOffered) {
  const struct {
    const char* what;
    std::string tab;
    void (*set_up)(Detection&);
  } cases[] = {
      {"the room being recorded", zoom(7), [](Detection& d) { d.recording = "zoom:100000007"; }},
      {"its call prompt already started", zoom(7), [](Detection& d) { d.started.insert("zoom:100000007"); }},
      {"an application not watched", "https://meet.google.com/abc-defg-hij",
       [](Detection& d) { d.settings.apps = {"zoom.us"}; }},
      {"an ignored application, in other capitals", "https://acme.webex.com/meet/alice",
       [](Detection& d) { d.settings.ignored_apps = {"WEBEX"}; }},
      {"no tab address", "", [](Detection&) {}},
  };
  for (const auto& c : cases) {
    Detection d;
    c.set_up(d);
    EXPECT_EQ(d.pass(c.tab.empty() ? std::nullopt : std::optional(c.tab), t0), none) << c.what;
    EXPECT_TRUE(d.state.offered_keys.empty()) << c.what;
  }
  // A watched application matches without regard to ASCII case.
  Detection d;
  d.settings.apps = {"ZOOM.US"};
  EXPECT_EQ(d.pass(zoom(7), t0), offer(zoom_room(7)));
  d.recording = "zoom:100000008";
  EXPECT_EQ(d.pass(zoom(9), t0), offer(zoom_room(9)));
}

TEST(RoomOffer, AnOfferWhosePromptStartedMakesRoomForTheNextRoom) {
  Detection d;
  ASSERT_EQ(d.pass(zoom(1), t0), offer(zoom_room(1)));
  d.started.insert("zoom:100000001");
  EXPECT_EQ(d.pass(std::nullopt, t0 + 1s), none);
  EXPECT_FALSE(d.state.offered_room);
  ASSERT_EQ(d.pass(zoom(2), t0 + 2s), offer(zoom_room(2)));
  // A started prompt forgets an offer even once it would have lapsed: nothing to withdraw.
  d.started.insert("zoom:100000002");
  EXPECT_EQ(d.pass("https://teams.live.com/meet/1234567", t0 + 1h),
            offer(MeetingRoom{"1234567", MeetingRoomKind::teams}));
  EXPECT_EQ(d.state.offered_at, t0 + 1h);
}

TEST(RoomOffer, EachKindStandsForItsCallApplication) {
  EXPECT_EQ(room_app(MeetingRoomKind::meet), "google-meet");
  EXPECT_EQ(room_app(MeetingRoomKind::teams), "teams-web");
  EXPECT_EQ(room_app(MeetingRoomKind::zoom), "zoom.us");
  EXPECT_EQ(room_app(MeetingRoomKind::webex), "Webex");
}

}  // namespace
}  // namespace orvane::desktop::call_detect
