// The tray's calendar section: its pieces as tables (labels, keys, services, lead
// times, status texts, delays, prompts), the section built for a morning's meetings,
// and whole runs over an in-memory shell with the services as fakes.
#include "orvane/desktop_calendar/tray_calendar.hpp"

#include <gtest/gtest.h>

#include "orvane/base/i18n.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_calendar::main {
namespace {

namespace timefmt = base::timefmt;
using calendar::CalendarEvent;
using desktop_state::commands::HourCycle;
using desktop_test_support::FakeShell;

Clock::time_point local(const char* minute) { return timefmt::to_time_point(*timefmt::parse_local_minute(minute)); }

CalendarEvent event(std::string title, std::string start, std::string end, std::int64_t minutes_until,
                    std::optional<std::string> url = std::nullopt) {
  CalendarEvent e;
  e.id = title;
  e.title = std::move(title);
  e.start = std::move(start);
  e.end = std::move(end);
  e.minutes_until = minutes_until;
  e.url = std::move(url);
  e.source = "macos";
  return e;
}

// Local times one hour east of UTC, no daylight saving.
class TrayCalendar : public ::testing::Test {
 protected:
  test_support::ScopedTz tz{"XXX-1"};
};

TEST(TrayCalendarPieces, TruncateLabel) {
  const std::tuple<const char*, std::size_t, const char*> cases[] = {
      {"  Standup \n", 12, "Standup"},
      {"Quarterly planning review with finance", 12, "Quarterly pl…"},
      {"Quarterly planning", 10, "Quarterly…"},  // the cut ends in a space
      {"exactly12chr", 12, "exactly12chr"},
      {"ééééé", 5, "ééééé"},                                 // characters, not bytes
      {"ab\U0001F468\u200D\U0001F469", 4, "ab\U0001F468…"},  // a cut family loses its joiner
      {"ab\u2764\uFE0Fcd", 4, "ab\u2764…"},                  // a cut heart loses its selector
      {"ab \u200D\uFE0F xyz", 5, "ab…"},
      {"abc", 0, "…"},
  };
  for (const auto& [text, max, expected] : cases) EXPECT_EQ(truncate_label(text, max), expected) << text;
}

TEST(TrayCalendarPieces, ItemKeyIsTheIdentityInUrlSafeBase64) {
  const CalendarEvent e = event("abc", "2026-03-04T09:00:00+00:00", "", 0);
  EXPECT_EQ(item_key(e), "MTc3MjYxNDgwMHxhYmM");
  CalendarEvent odd = e;
  odd.id = "?\x3F>>";  // bytes that give '+' and '/' in the standard alphabet
  const auto key = item_key(odd);
  EXPECT_EQ(key.find_first_of("+/="), std::string::npos) << key;
}

TEST(TrayCalendarPieces, MeetingServiceFromTheLinkHost) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"https://meet.google.com/abc-defg-hij", "Google Meet"},
      {"https://MEET.GOOGLE.COM/abc", "Google Meet"},
      {"https://meet.google.com.example.org/abc", std::nullopt},
      {"https://acme.zoom.us/j/123", "Zoom"},
      {"https://zoom.com", "Zoom"},
      {"https://teams.microsoft.com/l/meetup-join/x", "Microsoft Teams"},
      {"https://teams.live.com/meet/1", "Microsoft Teams"},
      {"https://acme.webex.com/meet/x", "Webex"},
      {"https://example.org/zoom.us", std::nullopt},
      {"meet.google.com/abc", std::nullopt},
  };
  for (const auto& [url, service] : cases) EXPECT_EQ(meeting_service(url), service) << url;
}

TEST(TrayCalendarPieces, ReminderLeadTimes) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 3}, {1, 1}, {2, 2},   {3, 3},  {4, 3}, {5, 5},
                                                         {6, 3}, {9, 3}, {10, 10}, {11, 3}, {-1, 3}};
  for (const auto& [configured, lead] : cases) EXPECT_EQ(reminder_lead_minutes(configured), lead) << configured;
}

TEST(TrayCalendarPieces, StatusTexts) {
  using calendar::CalendarAccess;
  using config::CalendarSource;
  const std::string keyring(google_keyring_problem);
  struct Case {
    CalendarStatus status;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {{false, {}, CalendarAccess::FullAccess, true, std::nullopt}, "Pellum Settings Need Attention…"},
      {{true, {}, CalendarAccess::FullAccess, true, std::nullopt}, "Connect a Calendar…"},
      {{true, {CalendarSource::Macos}, CalendarAccess::Denied, true, std::nullopt}, "Allow Calendar Access…"},
      {{true, {CalendarSource::Macos}, CalendarAccess::FullAccess, true, std::nullopt}, std::nullopt},
      {{true, {CalendarSource::Google}, CalendarAccess::Unknown, true, std::nullopt}, "Connect Google Account…"},
      {{true, {CalendarSource::Google}, CalendarAccess::Unknown, false, keyring}, "Allow Keyring Access…"},
      {{true, {CalendarSource::Google}, CalendarAccess::Unknown, false, "offline"}, "Check Google Connection…"},
      {{true, {CalendarSource::Google}, CalendarAccess::Unknown, false, std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text) << c.text.value_or("none");
}

TEST(TrayCalendarPieces, DelayIs15SecondsOnlyForAWindowOrAMeetingWithinTenMinutes) {
  const std::tuple<std::int64_t, bool, int> cases[] = {
      {-5, false, 60}, {10, false, 15}, {11, false, 60}, {0, false, 15}, {-5, true, 15}};
  for (const auto& [minutes, window, delay] : cases)
    EXPECT_EQ(refresh_delay(window, meeting_soon({event("m", "", "", minutes)})).count(), delay) << minutes;
}

TEST_F(TrayCalendar, PromptsOpenWithinTheLeadTimeOnce) {
  const auto now = local("2026-03-04 09:00");
  std::vector<CalendarEvent> events = {
      event("eleven", "2026-03-04 09:11", "2026-03-04 10:00", 11),
      event("ten", "2026-03-04 09:10", "2026-03-04 10:00", 10),
      event("started", "2026-03-04 08:50", "2026-03-04 10:00", -10),
      event("long ago", "2026-03-04 08:49", "2026-03-04 10:00", -11),
      event("ended", "2026-03-04 08:51", "2026-03-04 08:59", -9),
      event("dismissed", "2026-03-04 09:05", "2026-03-04 10:00", 5),
      event("google", "2026-03-04 09:05", "2026-03-04 10:00", 5),
  };
  events.back().source = "google";
  const auto dismissed = [](const CalendarEvent& e) { return e.title == "dismissed"; };
  const auto names = [](const std::vector<const CalendarEvent*>& due) {
    std::vector<std::string> out;
    for (const auto* e : due) out.push_back(e->title);
    return out;
  };
  EXPECT_EQ(names(events_to_prompt(events, 10, false, now, dismissed, {})),
            (std::vector<std::string>{"ten", "started", "google"}));
  EXPECT_EQ(names(events_to_prompt(events, 10, true, now, dismissed, {})),
            (std::vector<std::string>{"ten", "started"}));
  EXPECT_EQ(names(events_to_prompt(events, 10, false, now, dismissed, {calendar::event_identity(events[1])})),
            (std::vector<std::string>{"started", "google"}));
}

TEST_F(TrayCalendar, AMorningSectionWithItsGroupsEntriesAndTitles) {
  const auto now = local("2026-03-04 09:35");
  const std::vector<CalendarEvent> events = {
      event("Quarterly planning review with finance", "2026-03-04 09:00", "2026-03-04 10:00", -35,
            "https://acme.zoom.us/j/1"),
      event("Lunch", "2026-03-04 12:00", "", 145),
      event("Retro", "2026-03-05 16:00", "2026-03-05 17:00", 1825),
      event("No start", "soon", "", 5),
  };
  const Section section = build_section(events, now, std::nullopt, HourCycle::h23);
  std::vector<std::string> ids, texts;
  for (const auto& e : section.entries) {
    ids.push_back(e.id.substr(0, e.id.find('-', 9)));
    texts.push_back(e.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "In Progress", "Quarterly planning review with finance · 09:00–10:00 · 25 min left", "Today",
                       "Lunch · 12:00", "Tomorrow", "Retro · 16:00–17:00", "──────────"}));
  EXPECT_EQ(section.entries[0].id, "calendar-group-0");
  EXPECT_FALSE(section.entries[0].enabled);
  const std::string key = item_key(events[0]);
  const auto& meeting = section.entries[1];
  EXPECT_EQ(meeting.id, "calendar-event-" + key);
  ASSERT_EQ(meeting.submenu.size(), 4u);
  EXPECT_EQ(meeting.submenu[0],
            (TrayCalendarEntry{"calendar-join_and_record-" + key, "Join Meeting & Record", true, {}}));
  EXPECT_EQ(meeting.submenu[3], (TrayCalendarEntry{"calendar-notes-" + key, "Open Notes", true, {}}));
  // Without a link the join entries are off.
  EXPECT_FALSE(section.entries[3].submenu[0].enabled);
  EXPECT_FALSE(section.entries[3].submenu[1].enabled);
  EXPECT_TRUE(section.entries[3].submenu[2].enabled);
  EXPECT_EQ(section.entries.back(), (TrayCalendarEntry{"calendar-separator", "──────────", false, {}}));

  ASSERT_EQ(section.titles.size(), 3u);
  EXPECT_EQ(section.titles[0],
            (TrayItemTitle{"Quarterly planning review with finance", 3, "09:00 – 10:00 · 25 min left · Zoom"}));
  EXPECT_EQ(section.titles[1], (TrayItemTitle{"Lunch", 5, "12:00"}));
  EXPECT_EQ(section.events_by_key.size(), 3u);
  EXPECT_EQ(section.events_by_key.at(key).title, events[0].title);

  EXPECT_EQ(tray_label(events, now, HourCycle::h23, false), (TrayLabel{"Quarterly pl… · 25m left", events[0].title}));
}

TEST_F(TrayCalendar, TwelvePerGroupAndAStatusAloneStillGetsTheSeparator) {
  const auto now = local("2026-03-04 09:35");
  std::vector<CalendarEvent> tomorrow;
  for (int i = 0; i < 13; ++i)
    tomorrow.push_back(event(fmt::format("m{}", i), fmt::format("2026-03-05 {:02}:00", 8 + i), "", 1400 + i));
  const Section full = build_section(tomorrow, now, std::nullopt, HourCycle::h23);
  ASSERT_EQ(full.entries.size(), 14u);  // header, 12 meetings, separator
  EXPECT_EQ(full.entries[12].text, "m11 · 19:00");

  const Section status = build_section({}, now, "Connect a Calendar…", HourCycle::h23);
  ASSERT_EQ(status.entries.size(), 2u);
  EXPECT_EQ(status.entries[0], (TrayCalendarEntry{"calendar-open-settings", "Connect a Calendar…", true, {}}));
  EXPECT_EQ(status.entries[1].id, "calendar-separator");
  EXPECT_TRUE(build_section({}, now, std::nullopt, desktop_state::commands::HourCycle::h23).entries.empty());
}

// The section is built in the interface's language: a change of language shows at the
// next refresh, which the change asks for at once.
TEST_F(TrayCalendar, TheSectionsOwnWordsFollowTheInterfaceLanguage) {
  const auto now = local("2026-03-04 09:35");
  const std::vector<CalendarEvent> events = {event("Lunch", "2026-03-04 12:00", "", 145),
                                             event("Retro", "2026-03-05 16:00", "", 1825)};
  base::i18n::set_locale(base::i18n::UiLocale::PtBr);
  const Section section = build_section(events, now, "Connect a Calendar…", HourCycle::h23);
  base::i18n::set_locale(base::i18n::UiLocale::En);
  std::vector<std::string> texts;
  for (const auto& e : section.entries) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Conectar um calendário…", "Hoje", "Lunch · 12:00", "Amanhã",
                                             "Retro · 16:00", "──────────"}));
  std::vector<std::string> actions;
  for (const auto& e : section.entries[2].submenu) actions.push_back(e.text);
  EXPECT_EQ(actions, (std::vector<std::string>{"Entrar na reunião e gravar", "Entrar na reunião", "Iniciar gravação",
                                               "Abrir notas"}));
}

TEST_F(TrayCalendar, TrayLabelForLaterMeetings) {
  const auto now = local("2026-03-04 09:35");
  struct Case {
    CalendarEvent event;
    bool google_problem;
    std::optional<std::string> label;
  };
  CalendarEvent google = event("Standup", "2026-03-04 09:40", "2026-03-04 10:00", 5);
  google.source = "google";
  const Case cases[] = {
      {event("Standup", "2026-03-04 09:36", "2026-03-04 10:00", 1), false, "Standup · now"},
      {event("Standup", "2026-03-04 10:00", "2026-03-04 10:30", 25), false, "Standup · in 25m"},
      {event("Standup", "2026-03-04 12:40", "2026-03-04 13:00", 185), false, "Standup · in 3h 5m"},
      {event("Standup", "2026-03-05 09:00", "2026-03-05 09:30", 1405), false, std::nullopt},
      {google, true, "Standup · in 5m · sync unavailable"},
      {google, false, "Standup · in 5m"},
  };
  for (const auto& c : cases) {
    const auto label = tray_label({c.event}, now, HourCycle::h23, c.google_problem);
    EXPECT_EQ(label ? std::optional(label->label) : std::nullopt, c.label) << c.label.value_or("none");
  }
  // More than twelve hours ahead on the same day: its day and time.
  EXPECT_EQ(
      tray_label({event("Late", "2026-03-04 23:50", "", 850)}, local("2026-03-04 00:10"), HourCycle::h12, false)->label,
      "Late · Today 11:50 PM");
}

// A whole run: the services as fakes writing what they were given.
struct SectionRun {
  FakeShell shell;
  desktop_state::Guarded<TrayCalendarState> state;
  TrayCalendarServices services;
  std::vector<CalendarEvent> events;
  std::vector<std::vector<TrayCalendarEntry>> sections;
  std::vector<std::optional<TrayLabel>> labels;
  std::vector<std::pair<std::size_t, std::string>> retitled;
  std::vector<std::string> prompted;
  config::Config settings;
  bool window = false;
  // While a recording runs a prompt is asked for and does not open.
  bool recording = false;

  explicit SectionRun(Clock::time_point now) {
    settings.calendar.set_sources({config::CalendarSource::Macos});
    services.load_config = [this] { return settings; };
    services.config_healthy = [] { return true; };
    services.read_upcoming = [this](std::uint32_t minutes) {
      EXPECT_EQ(minutes, 2880u);
      return calendar::UpcomingRead{events, true};
    };
    services.calendar_access = [] { return calendar::CalendarAccess::FullAccess; };
    services.show_meeting_prompt = [this](const CalendarEvent& e, std::function<void()> shown) {
      prompted.push_back(e.title);
      if (!recording) shown();
    };
    services.set_tray_label = [this](const std::optional<TrayLabel>& l) { labels.push_back(l); };
    services.set_section = [this](const std::vector<TrayCalendarEntry>& s) { sections.push_back(s); };
    services.retitle_submenu = [this](std::size_t at, const std::string& t) { retitled.emplace_back(at, t); };
    services.window_in_front = [this] { return window; };
    services.hour_cycle = [] { return HourCycle::h23; };
    services.now = [now] { return now; };
  }
  std::chrono::nanoseconds run(bool forced = false) { return tray_calendar_section(shell, state, services, forced); }
  std::vector<std::string> emitted() const {
    std::vector<std::string> names;
    for (const auto& e : shell.emitted()) names.push_back(e.event);
    return names;
  }
};

TEST_F(TrayCalendar, ARunFillsTheTrayAndTellsThePagesOnlyOfChanges) {
  SectionRun r(local("2026-03-04 09:35"));
  r.events = {event("Standup", "2026-03-04 09:00", "2026-03-04 10:00", -35, "https://meet.google.com/a-b-c"),
              event("Sync", "2026-03-04 09:37", "2026-03-04 10:00", 2)};
  EXPECT_EQ(r.run(), std::chrono::seconds(15));  // Sync starts within ten minutes
  ASSERT_EQ(r.sections.size(), 1u);
  EXPECT_EQ(r.sections[0].size(), 5u);  // two headers, two meetings, separator
  EXPECT_EQ(r.labels, (std::vector<std::optional<TrayLabel>>{TrayLabel{"Standup · 25m left", "Standup"}}));
  EXPECT_EQ(r.prompted, (std::vector<std::string>{"Sync"}));
  EXPECT_TRUE(r.retitled.empty());  // on the main thread, after the run
  r.shell.run_posted();
  EXPECT_EQ(r.retitled, (std::vector<std::pair<std::size_t, std::string>>{
                            {3, "Standup · 09:00 – 10:00 · 25 min left · Google Meet"}, {5, "Sync · 09:37 – 10:00"}}));
  const auto events = r.shell.emitted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "calendar-updated");
  const auto list = nlohmann::json::parse(events[0].payload);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["title"], "Standup");
  EXPECT_EQ(events[1].event, "calendar-checked");
  EXPECT_TRUE(nlohmann::json::parse(events[1].payload)["checked_at"].is_string());
  {
    const auto key = item_key(r.events[1]);
    r.state.with([&](TrayCalendarState& s) { EXPECT_EQ(s.events_by_key.at(key).title, "Sync"); });
  }

  // The same list again: checked again, not updated, no second prompt.
  r.run();
  EXPECT_EQ(r.emitted(), (std::vector<std::string>{"calendar-updated", "calendar-checked", "calendar-checked"}));
  EXPECT_EQ(r.prompted.size(), 1u);
  // A changed title is a change.
  r.events[1].title = "Sync (moved)";
  r.run();
  EXPECT_EQ(r.emitted().back(), "calendar-checked");
  EXPECT_EQ(r.emitted()[3], "calendar-updated");
}

TEST_F(TrayCalendar, WithoutASourceTheRunShowsConnectACalendar) {
  SectionRun r(local("2026-03-04 09:35"));
  r.settings.calendar.set_sources({});
  r.events = {event("Later", "2026-03-06 09:00", "", 2845)};
  r.window = true;
  EXPECT_EQ(r.run(), std::chrono::seconds(15));
  ASSERT_EQ(r.sections.size(), 1u);
  ASSERT_EQ(r.sections[0].size(), 2u);
  EXPECT_EQ(r.sections[0][0].text, "Connect a Calendar…");
  EXPECT_EQ(r.sections[0][1].id, "calendar-separator");
  EXPECT_EQ(r.labels, (std::vector<std::optional<TrayLabel>>{std::nullopt}));
}

TEST_F(TrayCalendar, AGoogleProblemBlocksPromptsAndTheCheckTime) {
  SectionRun r(local("2026-03-04 09:35"));
  r.settings.calendar.set_sources({config::CalendarSource::Google});
  r.settings.calendar.google_accounts.push_back({"a", "a@example.org"});
  r.services.refresh_google = [](bool forced) -> std::optional<std::string> {
    EXPECT_TRUE(forced);
    return "offline";
  };
  CalendarEvent e = event("Standup", "2026-03-04 09:40", "2026-03-04 10:00", 5);
  e.source = "google";
  r.events = {e};
  r.run(/*forced=*/true);
  EXPECT_TRUE(r.prompted.empty());
  EXPECT_EQ(r.emitted(), (std::vector<std::string>{"calendar-updated"}));
  EXPECT_EQ(r.sections[0][0].text, "Check Google Connection…");
  EXPECT_EQ(r.labels[0]->label, "Standup · in 5m · sync unavailable");
}

TEST_F(TrayCalendar, ADevelopmentFixtureReplacesTheSourcesAndTheStatus) {
  test_support::TempDir data;
  SectionRun r(local("2026-03-04 09:35"));
  r.settings.calendar.set_sources({});  // would show "Connect a Calendar…"
  r.services.development = true;
  r.services.data_dir = data.path();
  r.services.read_upcoming = [](std::uint32_t) -> calendar::UpcomingRead {
    ADD_FAILURE() << "the sources were read";
    return {};
  };
  {
    std::ofstream(data / "debug-calendar-fixture.json")
        << R"([{"id":"f","title":"Fixture","start":"2026-03-04 10:00","end":"2026-03-04 10:30","minutes_until":25}])";
  }
  r.run();
  ASSERT_EQ(r.sections[0].size(), 3u);
  EXPECT_EQ(r.sections[0][0].text, "Today");
  EXPECT_EQ(r.sections[0][1].text, "Fixture · 10:00–10:30");

  // A fixture that does not parse falls back to the sources.
  { std::ofstream(data / "debug-calendar-fixture.json") << "[{"; }
  bool read = false;
  r.services.read_upcoming = [&](std::uint32_t) {
    read = true;
    return calendar::UpcomingRead{};
  };
  r.run();
  EXPECT_TRUE(read);
  EXPECT_EQ(r.sections[1][0].text, "Connect a Calendar…");
}

// A reminder counts as given only once its prompt was on screen: one that fell due while
// a recording ran is offered again at the next run, in this program or in the next one
// started, and kept as reminded of only once it showed.
TEST_F(TrayCalendar, AReminderThatCouldNotShowStaysDueInThisRunAndTheNext) {
  test_support::TempDir data;
  const auto file = data / "meeting-reminders.json";
  const CalendarEvent standup = event("Standup", "2026-03-04 09:40", "2026-03-04 10:00", 2);
  const auto kept = [&] {
    if (!std::filesystem::exists(file)) return std::size_t{0};
    return nlohmann::json::parse(test_support::read_text(file)).value("meetings", nlohmann::json::array()).size();
  };
  {
    SectionRun r(local("2026-03-04 09:38"));
    r.services.reminded_file = file;
    r.events = {standup};
    r.recording = true;
    r.run();
    r.run();
    EXPECT_EQ(r.prompted, (std::vector<std::string>{"Standup", "Standup"}));
    EXPECT_EQ(kept(), 0u);
    r.recording = false;
    r.run();
    r.run();
    EXPECT_EQ(r.prompted.size(), 3u);
    EXPECT_EQ(kept(), 1u);
  }
  test_support::TempDir other;
  const auto next_file = other / "meeting-reminders.json";
  {
    SectionRun r(local("2026-03-04 09:38"));
    r.services.reminded_file = next_file;
    r.events = {standup};
    r.recording = true;
    r.run();
  }
  SectionRun restarted(local("2026-03-04 09:41"));
  restarted.services.reminded_file = next_file;
  CalendarEvent begun = standup;
  begun.minutes_until = -1;
  restarted.events = {begun};
  restarted.run();
  EXPECT_EQ(restarted.prompted, (std::vector<std::string>{"Standup"}));
}

// A program started again finds the meetings it reminded of: a meeting already joined
// from its reminder is not reminded of again, one still to come is, an ended one is
// dropped, and a kept file that does not read is set aside and reminds afresh.
TEST_F(TrayCalendar, AMeetingRemindedOfIsNotRemindedOfAgainAfterARestart) {
  test_support::TempDir data;
  const auto file = data / "meeting-reminders.json";
  const auto run_at = [&](const char* minute, std::vector<CalendarEvent> events) {
    SectionRun r(local(minute));  // each run a program's first: a new state
    r.services.reminded_file = file;
    r.events = std::move(events);
    r.run();
    return r.prompted;
  };
  const CalendarEvent standup = event("Standup", "2026-03-04 09:40", "2026-03-04 10:00", 2);
  const CalendarEvent review = event("Review", "2026-03-04 10:30", "2026-03-04 11:00", 2);
  EXPECT_EQ(run_at("2026-03-04 09:38", {standup}), (std::vector<std::string>{"Standup"}));
  // Restarted five minutes into the meeting, which was joined from that reminder.
  CalendarEvent under_way = standup;
  under_way.minutes_until = -5;
  EXPECT_TRUE(run_at("2026-03-04 09:45", {under_way}).empty());
  EXPECT_EQ(run_at("2026-03-04 10:28", {review}), (std::vector<std::string>{"Review"}));
  const auto kept = nlohmann::json::parse(test_support::read_text(file));
  ASSERT_EQ(kept["meetings"].size(), 1u) << kept.dump();  // the standup ended
  EXPECT_EQ(kept["meetings"][0]["identity"], calendar::event_identity(review));

  test_support::write_text(file, "{\"meetings\": [");
  CalendarEvent again = review;
  again.minutes_until = -2;
  EXPECT_EQ(run_at("2026-03-04 10:32", {again}), (std::vector<std::string>{"Review"}));
  EXPECT_TRUE(nlohmann::json::parse(test_support::read_text(file))["meetings"].is_array());
}

}  // namespace
}  // namespace orvane::desktop_calendar::main
