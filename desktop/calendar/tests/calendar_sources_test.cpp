// The calendar record against a Google stand-in and the calendar helper of this build:
// the summary of each first source, a settings file that did not load, the keyring's
// refusal, a reader that does not wait for a running refresh, both sources merged, and
// the answers of the commands that read the record.
#include "orvane/desktop_calendar/calendar_sources.hpp"

#include <gtest/gtest.h>

#include "google_account_fixture.hpp"
#include "input_rows.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/calendar_source_rows.hpp"
#include "orvane/desktop_calendar/tray_calendar.hpp"
#include "orvane/desktop_calendar/tray_calendar_refresh.hpp"
#include "orvane/desktop_main/calendar_errors.hpp"

namespace orvane::desktop_calendar::google_calendar {

using desktop_state::test::InputRows;

namespace record_tests {

namespace fs = std::filesystem;
namespace timefmt = base::timefmt;
using json::Json;
using namespace std::chrono_literals;

std::string utc_in(std::chrono::minutes from_now) {
  const auto at = std::chrono::floor<std::chrono::seconds>(timefmt::Clock::now() + from_now);
  return timefmt::format_rfc3339_z(timefmt::to_utc(at));
}

class CalendarRecord : public test::GoogleAccountFixture {
 protected:
  void TearDown() override { calendar::set_google_events({}); }

  Json read(std::chrono::milliseconds cached = 0ms, std::chrono::milliseconds first = 0ms) {
    auto record = read_calendar_sources(settings_, cached, first);
    EXPECT_TRUE(record) << record.error().text();
    return record ? *record : Json();
  }

  // The system calendar's read of the current key, run to its end: the reader then takes
  // its snapshot as new, however long the helper took. The snapshot, or none.
  std::shared_ptr<const MacosSnapshot> platform_read_done() {
    auto joined = desktop_calendar::calendar_feed::macos_read_slot().join_or_start(
        desktop_state::calendar_feed::platform_read_key(settings_generation(),
                                                        calendar_feed::calendar_change_count().load()));
    if (joined.run) joined.run();
    return joined.read.get();
  }

  // A Google failure the last refresh recorded just now: fresh for 45 s.
  void failed_just_now(std::string_view error) {
    auto locked = lock_feed_state();
    locked.state.error = std::string(error);
    locked.state.failures = 4;
    locked.state.attempted_at = Monotonic::now();
    locked.state.last_updated = "2026-01-01T00:00:00Z";
  }
};

TEST_F(CalendarRecord, NoSourceEnabled) {
  test_support::write_text(config_, "[calendar]\nreminder_enabled = false\n");
  const Json record = read();
  EXPECT_EQ(record["provider"], "");
  EXPECT_EQ(record["source"], "none");
  EXPECT_EQ(record["access"], "NotConnected");
  EXPECT_EQ(record["connection"], "disconnected");
  EXPECT_TRUE(record["error"].is_null());
  EXPECT_TRUE(record["last_updated"].is_null());
  EXPECT_EQ(record["updating"], false);
  EXPECT_FALSE(record.contains("stale"));
  EXPECT_TRUE(record["checked_at"].is_null());
  EXPECT_EQ(record["events"], Json::array());
  EXPECT_EQ(record["enabled_sources"], Json::array());
  EXPECT_EQ(record["accounts"], Json::array());
  EXPECT_TRUE(record["selected_calendar_ids"].is_null());
  EXPECT_EQ(record["reminder_enabled"], false);
  EXPECT_EQ(record["configuration_required"], false);
  EXPECT_TRUE(record["config_problem"].is_null());
  EXPECT_TRUE(record["sources"].is_array());
  EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(CalendarRecord, TheSystemCalendarFirstDescribesItsSnapshot) {
  test_support::write_text(config_, "[calendar]\nenabled = true\nsources = [\"macos\"]\n");
  std::filesystem::create_directories(dir_ / "data" / "calendars");
  const auto snapshot = platform_read_done();
  ASSERT_TRUE(snapshot);
  const Json record = read();
  const std::string taken = timefmt::format_rfc3339_z(timefmt::to_utc(snapshot->taken_at));
  EXPECT_EQ(record["provider"], "macos");
  EXPECT_EQ(record["source"], "macos-eventkit");
  EXPECT_EQ(record["access"], "FullAccess");
  EXPECT_EQ(record["connection"], "");
  EXPECT_EQ(record["last_updated"], taken);
  EXPECT_EQ(record["checked_at"], taken);
  EXPECT_EQ(record["updating"], false);
  EXPECT_FALSE(record.contains("stale"));
  EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(CalendarRecord, WithoutAClientTheRecordAsksForOne) {
  const test_support::ScopedEnv no_client("PELLUM_GOOGLE_CLIENT_ID", std::nullopt);
  failed_just_now("Could not update Google Calendar. Check your connection.");
  EXPECT_EQ(read()["configuration_required"], google_calendar::built_in_client().client_id.empty());
}

TEST_F(CalendarRecord, ASettingsFileThatDidNotLoadShowsAndOnlyItsOwn) {
  // Another file's problem is not this one's.
  const fs::path other = dir_ / "other.toml";
  test_support::write_text(other, "[calendar\n");
  (void)config::Config::load_from(other);
  test_support::write_text(config_, "[calendar]\n");
  EXPECT_TRUE(read()["config_problem"].is_null());
  EXPECT_EQ(read()["connection"], "disconnected");

  test_support::write_text(config_, "[calendar\n");
  const Json record = read();
  EXPECT_EQ(record["connection"], "config_invalid");
  ASSERT_TRUE(record["config_problem"].is_object());
  EXPECT_TRUE(record["config_problem"]["message"].is_string());
  EXPECT_TRUE(record["config_problem"].contains("preserved_copy"));
  // The reader only reads: the file is as it was.
  EXPECT_EQ(test_support::read_text(config_), "[calendar\n");
}

TEST_F(CalendarRecord, GoogleWithoutAnAccountStartsNoRead) {
  test_support::write_text(config_, "[calendar]\nenabled = true\nsources = [\"google\"]\n");
  const Json record = read(30s, 30s);
  EXPECT_EQ(record["provider"], "google");
  EXPECT_EQ(record["source"], "google-calendar");
  EXPECT_EQ(record["access"], "NotConnected");
  EXPECT_EQ(record["connection"], "disconnected");
  EXPECT_EQ(record["updating"], false);
  EXPECT_TRUE(record["checked_at"].is_null());
  EXPECT_EQ(record["stale"], false);
  EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(CalendarRecord, TheKeyringsRefusalAsksForTheKeyring) {
  failed_just_now(main::google_keyring_problem);
  const Json record = read(30s, 30s);
  EXPECT_EQ(record["connection"], "needs_keychain");
  EXPECT_EQ(record["access"], "Unavailable");
  EXPECT_EQ(record["error"], main::google_keyring_problem);
  EXPECT_EQ(record["updating"], false);
  EXPECT_EQ(record["accounts"], Json::parse(R"([{"id":"a","email":"a@example.com"}])"));
  // Still fresh: Google is not asked again.
  EXPECT_TRUE(stub_.requests().empty());

  failed_just_now("Could not update Google Calendar. Check your connection.");
  EXPECT_EQ(read()["connection"], "connected");
  EXPECT_EQ(read()["access"], "Unavailable");
}

TEST_F(CalendarRecord, WithDataAtHandTheReaderDoesNotWaitForARunningRefresh) {
  lock_feed_state().state.last_updated = "2026-01-01T00:00:00Z";
  stub_.hold();
  const Json record = read(0ms, 30s);
  // Had the reader waited, the refresh would have ended before it answered.
  EXPECT_EQ(record["updating"], true);
  EXPECT_EQ(record["last_updated"], "2026-01-01T00:00:00Z");
  stub_.release();
  EXPECT_EQ(shared_refresh(settings_, false).outcome.get(), std::nullopt);
  EXPECT_EQ(read()["updating"], false);
}

TEST_F(CalendarRecord, GoogleFirstDescribesGoogleWhileTheEventsHoldBothSources) {
  write_settings(R"(sources = ["google", "macos"])");
  const fs::path calendars = dir_ / "data" / "calendars";
  fs::create_directories(calendars);
  const std::string start = utc_in(120min);
  const auto ics_time = [](std::string text) {
    std::erase_if(text, [](char c) { return c == '-' || c == ':'; });
    return text;
  };
  test_support::write_text(calendars / "home.ics",
                           "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Pellum tests//EN\r\nX-WR-CALNAME:Home\r\n"
                           "BEGIN:VEVENT\r\nUID:dentist@example.com\r\nDTSTART:" +
                               ics_time(start) + "\r\nDTEND:" + ics_time(utc_in(150min)) +
                               "\r\nSUMMARY:Dentist\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  calendar::CalendarEvent standup;
  standup.id = "g1";
  standup.title = "Standup";
  standup.start = utc_in(30min);
  standup.end = utc_in(45min);
  standup.calendar_id = "a::work";
  standup.source = "google";
  calendar::set_google_events({standup});
  failed_just_now("Could not update Google Calendar. Check your connection.");
  ASSERT_TRUE(platform_read_done());

  const Json record = read();
  EXPECT_EQ(record["provider"], "google");
  EXPECT_EQ(record["source"], "google-calendar");
  EXPECT_EQ(record["enabled_sources"], Json::parse(R"(["google","macos"])"));
  std::vector<std::string> titles;
  for (const Json& event : record["events"]) titles.push_back(event["title"].get<std::string>());
  EXPECT_EQ(titles, (std::vector<std::string>{"Standup", "Dentist"}));
}

TEST_F(CalendarRecord, TheSourceSwitchAnswersTheSourcesAfterTheChange) {
  InputRows rows;
  bind_calendar_source_rows(rows.rows, settings_);
  rows.start();
  const std::string refused =
      rows.call("cmd_calendar_set_source_enabled", R"({"source":"macos-eventkit","enabled":true})");
  ASSERT_TRUE(refused.starts_with("error ")) << refused;
  EXPECT_EQ(nlohmann::json::parse(refused.substr(6))["code"], "calendar.not_connected");

  const std::string answer =
      rows.call("cmd_calendar_set_source_enabled", R"({"source":" google ","enabled":false})");
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  const auto sources = nlohmann::json::parse(answer.substr(3));
  ASSERT_TRUE(sources.is_array());
  const auto google = std::ranges::find_if(sources, [](const auto& s) { return s["id"] == "google"; });
  ASSERT_NE(google, sources.end());
  EXPECT_EQ((*google)["enabled"], false);
  EXPECT_EQ((*google)["state"], "disabled");
  EXPECT_EQ(rows.call("cmd_calendar_sources", "{}"), answer);
}

TEST_F(CalendarRecord, RetryingTheCredentialsReadsGoogleAgainAndAnswersTheRecord) {
  // The keyring refused a moment ago; fresh, so the pages' reader would not ask again.
  failed_just_now(main::google_keyring_problem);
  InputRows rows;
  bind_calendar_source_rows(rows.rows, settings_);
  rows.start();
  const std::string answer = rows.call("cmd_google_calendar_retry_credentials", "{}");
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  const auto record = nlohmann::json::parse(answer.substr(3));
  EXPECT_EQ(record["connection"], "connected");
  EXPECT_EQ(record["access"], "FullAccess");
  EXPECT_TRUE(record["error"].is_null());
  EXPECT_EQ(stub_.count(desktop_test_support::GoogleStub::calendar_list_path), 1u);
}

TEST(CalendarRecordAnswers, TheEventsReaderHidesAFailureTheSnapshotShows) {
  const std::expected<Json, google_calendar::CalendarError> failed =
      std::unexpected(google_calendar::CalendarError::Fixed{"Could not read Google Calendar."});
  EXPECT_EQ(commands::upcoming_meetings_answer(failed), Json::array());
  EXPECT_EQ(commands::upcoming_meetings_answer(Json::object()), Json::array());
  EXPECT_EQ(commands::upcoming_meetings_answer(Json::array()), Json::array());
  const Json record = Json::parse(R"({"events":[{"title":"Sync"}],"provider":"google"})");
  EXPECT_EQ(commands::upcoming_meetings_answer(record), record["events"]);

  EXPECT_EQ(commands::calendar_snapshot_answer(record), record);
  const auto error = commands::calendar_snapshot_answer(failed);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().code, "calendar.read_failed");
}

TEST(CalendarRefreshRow, AnswersOnceAPassAtTheLevelAskedForRan) {
  InputRows rows;
  bind_calendar_source_rows(rows.rows, desktop_state::Settings::program());
  rows.start();
  // The refresh thread's side: passes until it has seen a full one.
  auto& slot = calendar_feed::process_refresh_slot();
  std::thread refresh_thread([&] {
    for (bool full = false; !full;) {
      full = slot.begin(std::chrono::steady_clock::now() + 50ms) == 1;
      slot.finish();
    }
  });
  EXPECT_EQ(rows.call("cmd_calendar_refresh", R"({"full":true})"), "ok null");
  refresh_thread.join();
}

}  // namespace record_tests
}  // namespace orvane::desktop_calendar::google_calendar
