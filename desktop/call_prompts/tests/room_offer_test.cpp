// Meeting room offers over a clock the test sets: when an offer lapses (whole seconds,
// a clock that went back), which rooms are never offered, the remembered keys, the
// loop's pass with a front tab and without one, the front room a recording gets, and the
// call app of a recording.
#include "orvane/desktop_call_prompts/room_offer.hpp"

#include <gtest/gtest.h>

#include <set>

#include <fmt/core.h>

#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"

namespace orvane::desktop_call_prompts::call_detect {
namespace {

using namespace std::chrono_literals;
using calendar::meeting_room::MeetingRoom;
using calendar::meeting_room::MeetingRoomKind;

const RoomClock::time_point t0 = RoomClock::time_point{} + 1000h;

std::string zoom(int n) { return fmt::format("https://acme.zoom.us/j/{}?pwd=x", 100000000 + n); }
MeetingRoom zoom_room(int n) { return {std::to_string(100000000 + n), MeetingRoomKind::zoom}; }

struct Detection {
  config::CallDetectionConfig settings;
  RoomOfferTracker state;
  std::set<std::string, std::less<>> started;
  std::optional<std::string> recording;  // the meeting reminder's room

  Detection() { settings.apps = {"google-meet", "teams-web", "zoom.us", "Webex"}; }

  RoomOfferDecision pass(std::optional<std::string> tab, RoomClock::time_point now) {
    RoomOfferPass p{tab, now, settings, recording, [this](std::string_view key) { return started.contains(key); }};
    return decide_room_offer(state, p);
  }
};

const RoomOfferDecision unchanged{RoomOfferKind::tracking, std::nullopt};
const RoomOfferDecision none{RoomOfferKind::idle, std::nullopt};
const RoomOfferDecision withdrawn{RoomOfferKind::withdraw, std::nullopt};
RoomOfferDecision offer(MeetingRoom room) { return {RoomOfferKind::offer, std::move(room)}; }

TEST(RoomOffer, AnOfferLapsesAfterTwoWholeMinutes) {
  const struct {
    const char* what;
    RoomClock::duration later;
    RoomOfferDecision outcome;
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
    EXPECT_EQ(d.state.room.has_value(), c.outcome == unchanged) << c.what;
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
      {"the meeting reminder's room", zoom(7), [](Detection& d) { d.recording = "zoom:100000007"; }},
      {"its call prompt already started", zoom(7), [](Detection& d) { d.started.insert("zoom:100000007"); }},
      {"an application not watched", "https://meet.google.com/abc-defg-hij",
       [](Detection& d) { d.settings.apps = {"zoom.us"}; }},
      {"an ignored application, in other capitals", "https://acme.webex.com/meet/alice",
       [](Detection& d) { d.settings.ignored_apps = {"WEBEX"}; }},
      // The prompt's "never ask" stores the app's display name.
      {"an app the prompt was told never to ask for", "https://meet.google.com/abc-defg-hij",
       [](Detection& d) { d.settings.ignored_apps = {" google meet "}; }},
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
  EXPECT_FALSE(d.state.room);
  ASSERT_EQ(d.pass(zoom(2), t0 + 2s), offer(zoom_room(2)));
  // A started prompt forgets an offer even once it would have lapsed: nothing to withdraw.
  d.started.insert("zoom:100000002");
  EXPECT_EQ(d.pass("https://teams.live.com/meet/1234567", t0 + 1h),
            offer(MeetingRoom{"1234567", MeetingRoomKind::teams}));
  EXPECT_EQ(d.state.first_seen, t0 + 1h);
}

TEST(RoomOffer, EachKindStandsForItsCallApplication) {
  EXPECT_EQ(room_app(MeetingRoomKind::meet), "google-meet");
  EXPECT_EQ(room_app(MeetingRoomKind::teams), "teams-web");
  EXPECT_EQ(room_app(MeetingRoomKind::zoom), "zoom.us");
  EXPECT_EQ(room_app(MeetingRoomKind::webex), "Webex");
}

// The loop's pass over a prompt of its own: a front tab's room is offered through the
// prompt with its calendar event, a later recording gets both within 3 s, and an offer
// nobody answers is withdrawn; without a tab (this platform) nothing is offered.
struct RoomPass : ::testing::Test {
  desktop_state::Guarded<CallPromptState> prompts;
  desktop_test_support::FakeShell shell;
  RoomClock::time_point now = RoomClock::now();
  std::optional<FrontTab> tab;
  std::vector<calendar::CalendarEvent> events;
  std::vector<std::string> logged;
  config::CallDetectionConfig settings;
  std::optional<RoomOffers> offers;

  RoomPass() {
    settings.apps = {"google-meet", "teams-web", "zoom.us", "Webex"};
    RoomOfferServices s;
    s.prompt.prompts = &prompts;
    s.prompt.shell = [this]() -> desktop_state::Shell* { return &shell; };
    s.front_tab = [this] { return tab; };
    s.calendar_events = [this] { return events; };
    s.log_event = [this](std::string_view action, std::string_view, std::string_view, nlohmann::json details) {
      logged.push_back(fmt::format("{} {}", action, details.dump()));
    };
    s.spawn = [](std::function<void()> job) { job(); };
    s.now = [this] { return now; };
    offers.emplace(std::move(s));
  }
  CallPromptView view() { return prompts.with([](const CallPromptState& p) { return prompt_view(p); }); }
};

calendar::CalendarEvent meeting_at(std::string url, std::chrono::minutes from, std::chrono::minutes to) {
  const auto at = base::timefmt::Clock::now();
  calendar::CalendarEvent event;
  event.title = "Weekly sync";
  event.url = std::move(url);
  event.start = base::timefmt::format_rfc3339(base::timefmt::to_local(at + from));
  event.end = base::timefmt::format_rfc3339(base::timefmt::to_local(at + to));
  return event;
}

TEST(RoomOffersUnavailable, ATabThatCannotBeReadMakesNoOfferSaysSoOnceAndIsAskedAgainAfterAPause) {
  desktop_state::Guarded<CallPromptState> prompts;
  desktop_test_support::FakeShell shell;
  std::vector<std::string> logged;
  config::CallDetectionConfig settings;
  settings.apps = {"google-meet"};
  int reads = 0;
  auto now = RoomClock::now();
  RoomOfferServices s;
  s.prompt.prompts = &prompts;
  s.prompt.shell = [&]() -> desktop_state::Shell* { return &shell; };
  s.front_tab = [&]() -> std::expected<std::optional<FrontTab>, desktop_state::DesktopError> {
    ++reads;
    return desktop_state::desktop_error("Reading the front browser tab needs an X11 session.");
  };
  s.log_event = [&](std::string_view action, std::string_view, std::string_view, nlohmann::json details) {
    logged.push_back(fmt::format("{} {}", action, details.dump()));
  };
  s.now = [&] { return now; };
  RoomOffers offers(std::move(s));
  offers.pass(settings);
  now += std::chrono::seconds(29);
  offers.pass(settings);
  EXPECT_EQ(reads, 1);
  now += std::chrono::seconds(1);
  offers.pass(settings);
  EXPECT_EQ(reads, 2);
  EXPECT_FALSE(offers.tracked());
  EXPECT_FALSE(prompts.with([](const CallPromptState& p) { return prompt_view(p).visible; }));
  EXPECT_EQ(logged, std::vector<std::string>{
                        R"(room_offer_unavailable {"reason":"Reading the front browser tab needs an X11 session."})"});
}

TEST_F(RoomPass, AFrontTabRoomIsOfferedWithItsEventAndARecordingSoonAfterGetsBoth) {
  const std::string link = "https://meet.google.com/abc-defg-hij";
  events = {meeting_at("https://meet.google.com/zzz-zzzz-zzz", -5min, 25min), meeting_at(link, 10min, 40min)};
  tab = FrontTab{"Firefox", link};
  offers->pass(settings);
  EXPECT_TRUE(offers->tracked());
  const auto shown = view();
  EXPECT_TRUE(shown.visible);
  EXPECT_EQ(shown.app_name, "Google Meet");
  EXPECT_EQ(shown.process_name, "google-meet");
  EXPECT_EQ(shown.event_title, "Weekly sync");
  EXPECT_EQ(logged, std::vector<std::string>{R"(room_offer_shown {"calendar_match":true})"});

  const MeetingRoom room{"abc-defg-hij", MeetingRoomKind::meet};
  ASSERT_EQ(recent_front_room("Firefox", settings, now), room);
  EXPECT_EQ(recent_front_room("Firefox", settings, now + 3s), room);
  EXPECT_EQ(recent_front_room("Firefox", settings, now + 3001ms), std::nullopt);
  EXPECT_EQ(recent_front_room("Chromium", settings, now), std::nullopt);
  EXPECT_EQ(room_calendar_event(room)->url, link);
  auto config = config::Config::default_config();
  config.call_detection = settings;
  const auto recording = detect_call_app("Firefox", std::nullopt, std::nullopt, config, true);
  EXPECT_EQ(recording.call_app, "Google Meet");
  ASSERT_TRUE(recording.calendar_event);
  EXPECT_EQ(recording.calendar_event->title, "Weekly sync");

  // Nobody answers: withdrawn after two minutes, and never offered again.
  now += 120s;
  offers->pass(settings);
  EXPECT_FALSE(offers->tracked());
  EXPECT_FALSE(view().visible);
  EXPECT_EQ(logged.back(), "room_offer_withdrawn {}");
  now += 1s;
  offers->pass(settings);
  EXPECT_FALSE(offers->tracked());
}

TEST_F(RoomPass, ADismissedOfferIsForgottenSilentlyAndWithoutATabTheFrontRoomIsGone) {
  tab = FrontTab{"Firefox", "https://acme.zoom.us/j/100000001"};
  offers->pass(settings);
  ASSERT_TRUE(offers->tracked());
  ASSERT_TRUE(call_prompt::cmd_call_prompt_dismiss({&prompts}, view().session_id));
  // A tab without an address keeps the browser's room.
  tab = FrontTab{"Firefox", ""};
  offers->pass(settings);
  EXPECT_FALSE(offers->tracked());
  const MeetingRoom room{"100000001", MeetingRoomKind::zoom};
  EXPECT_EQ(recent_front_room("Firefox", settings, now), room);
  settings.ignored_apps = {"FIREFOX"};
  EXPECT_EQ(recent_front_room("Firefox", settings, now), std::nullopt);
  settings.ignored_apps.clear();
  settings.enabled = false;
  EXPECT_EQ(recent_front_room("Firefox", settings, now), std::nullopt);
  settings.enabled = true;
  // No tab at all, as on this platform: nothing is offered and the front room is gone.
  tab.reset();
  offers->pass(settings);
  EXPECT_EQ(recent_front_room("Firefox", settings, now), std::nullopt);
  EXPECT_EQ(logged, std::vector<std::string>{R"(room_offer_shown {"calendar_match":false})"});
}

TEST(RecordingCallApp, FromThePromptTheHintTheEventAndOnlyForACallTheRest) {
  const auto config = config::Config::default_config();
  calendar::CalendarEvent teams;
  teams.url = "https://teams.microsoft.com/l/meetup-join/19%3ameeting_x";
  const struct {
    const char* what;
    std::optional<std::string> prompt;
    std::optional<std::string> hint;
    std::optional<calendar::CalendarEvent> event;
    bool call;
    std::optional<std::string> want;
  } cases[] = {
      {"the prompt's app first", "zoom.us", "MSTeams", teams, true, "Zoom"},
      {"then the hint", std::nullopt, "msteams", std::nullopt, false, "Microsoft Teams"},
      {"then the event's link", "Some Chat", std::nullopt, teams, false, "Microsoft Teams"},
      {"nothing for a meeting that is no call", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detect_call_app(c.prompt, c.hint, c.event, config, c.call).call_app, c.want) << c.what;
}

}  // namespace
}  // namespace orvane::desktop_call_prompts::call_detect
