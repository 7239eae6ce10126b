// pellum-calsnap run as the calendar reader runs it, over the fixture calendars in a
// temporary data directory under TZ=Europe/Berlin: the argument table, the access
// states, the watcher, and the core's calendar reader reading the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/helper.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/line_program.hpp"

namespace calsnap_program_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::test_support::LineProgram;

// 2026-03-27 09:00 in Berlin, a Friday; the daylight-saving change is two days later.
constexpr std::string_view fixture_now = "1774598400";

constexpr std::string_view standup_line =
    R"({"id":"standup@example.com","calendar_id":"work","calendar_name":"Work","account":"Local",)"
    R"("end":"2026-03-27 10:15","title":"Standup","start":"2026-03-27 10:00","minutes_until":60,)"
    R"("attendees":["Ana"],"url":"","uid":"standup@example.com"})";
constexpr std::string_view lunch_line =
    R"({"id":"lunch@example.com","calendar_id":"team","calendar_name":"Team","account":"Local",)"
    R"("end":"2026-03-27 13:30","title":"Team lunch","start":"2026-03-27 12:30","minutes_until":210,)"
    R"("attendees":[],"url":"Canteen","uid":"lunch@example.com"})";
constexpr std::string_view bob_line =
    R"({"id":"declined-bob@example.com","calendar_id":"work","calendar_name":"Work","account":"Local",)"
    R"("end":"2026-03-27 13:30","title":"Declined by Bob","start":"2026-03-27 13:00","minutes_until":240,)"
    R"("attendees":["Bob","Me"],"url":"","uid":"declined-bob@example.com"})";
// No UID: the id falls back to the event's own identifier. No SUMMARY: "Untitled". A
// link and an empty location: the link and one line feed.
constexpr std::string_view new_york_line =
    R"({"id":"work\/work.ics#7","calendar_id":"work","calendar_name":"Work","account":"Local",)"
    R"("end":"2026-03-27 14:30","title":"Untitled","start":"2026-03-27 14:00","minutes_until":300,)"
    R"("attendees":[],"url":"https:\/\/meet.example\/abc\n","uid":""})";
// Folded lines unfolded; a UTC start; DURATION in place of DTEND; notes only.
constexpr std::string_view planning_line =
    R"({"id":"planning@example.com","calendar_id":"work","calendar_name":"Work","account":"Local",)"
    R"("end":"2026-03-27 16:45","title":"Quarterly planning with the whole product and design group, agenda in the shared folder",)"
    R"("start":"2026-03-27 16:00","minutes_until":420,"attendees":[],)"
    R"("url":"Bring numbers for the first quarter, and a short list of what slipped.","uid":"planning@example.com"})";

// "20260327T083000Z", as an iCalendar file writes a UTC time.
std::string utc_stamp(std::int64_t seconds) {
  const auto at = static_cast<time_t>(seconds);
  struct tm utc {};
  ::gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

struct Result {
  int status = -1;
  std::vector<std::string> lines;
  std::string error;
};

class CalsnapProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data_dir);
    orvane::test_support::write_text(config_file,
                                "[identity]\nemail = \"someone@example.com\"\nemails = [\"me@example.com\"]\n");
  }

  void install_fixtures() const {
    fs::copy(fs::path(PELLUM_FIXTURES_DIR) / "calendars", calendars, fs::copy_options::recursive);
  }

  static Result run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), CALSNAP_PATH);
    LineProgram program(arguments);
    auto ending = program.finish();
    return {ending.status, ending.lines, ending.error};
  }

  orvane::test_support::TempDir home;
  fs::path data_dir = home.path() / "data";
  fs::path calendars = data_dir / "calendars";
  fs::path config_file = home.path() / "config.toml";
  orvane::test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", data_dir.string()};
  orvane::test_support::ScopedEnv config_env{"ORVANE_CONFIG_PATH", config_file.string()};
  orvane::test_support::ScopedTz tz{"Europe/Berlin"};
  // The user's locale does not reach the dates.
  orvane::test_support::ScopedEnv locale_env{"LC_ALL", "th_TH.UTF-8"};
};

std::vector<std::string> titles_and_starts(const std::vector<std::string>& lines) {
  std::vector<std::string> shown;
  for (const auto& line : lines) {
    const auto event = nlohmann::json::parse(line);
    shown.push_back(event["start"].get<std::string>() + " " + event["title"].get<std::string>() + " " +
                    std::to_string(event["minutes_until"].get<std::int64_t>()));
  }
  return shown;
}

TEST_F(CalsnapProgram, EightHoursShowTheEventsTheUserAttendsEarliestFirst) {
  install_fixtures();
  const auto result = run({"480", "0", std::string(fixture_now)});
  ASSERT_EQ(result.status, 0) << result.error;
  // Left out: the all-day offsite, the cancelled sync and the meeting the user declined
  // (as ME@Example.com, matched without case).
  EXPECT_EQ(result.lines,
            (std::vector<std::string>{std::string(standup_line), std::string(lunch_line), std::string(bob_line),
                                      std::string(new_york_line), std::string(planning_line)}));
  EXPECT_EQ(result.error, "");
}

TEST_F(CalsnapProgram, ArgumentTable) {
  install_fixtures();
  const std::string now(fixture_now);
  const std::string standup_started_90s_ago = "1774602090";
  const std::string standup_in_59s = "1774601941";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"three weeks: the series keeps 10:00 across the change, skips its EXDATE and moves one instance",
       {"30300", "0", now},
       {"2026-03-27 10:00 Standup 60", "2026-03-27 12:30 Team lunch 210", "2026-03-27 13:00 Declined by Bob 240",
        "2026-03-27 14:00 Untitled 300",
        "2026-03-27 16:00 Quarterly planning with the whole product and design "
        "group, agenda in the shared folder 420",
        "2026-03-30 09:00 Retro 4260", "2026-04-10 14:00 Standup (moved) 20400", "2026-04-17 10:00 Standup 30240"}},
      {"a flag in second place is no status request", {"90", "--status", now}, {"2026-03-27 10:00 Standup 60"}},
      {"an invalid ahead and a negative back: 240 minutes from now",
       {"soon", "-5", now},
       {"2026-03-27 10:00 Standup 60", "2026-03-27 12:30 Team lunch 210"}},
      {"a look-back reaches a meeting already running", {"0", "60", "1774603800"}, {"2026-03-27 10:00 Standup -30"}},
      {"90 seconds after the start", {"1", "0", standup_started_90s_ago}, {"2026-03-27 10:00 Standup -1"}},
      {"59 seconds before the start", {"1", "0", standup_in_59s}, {"2026-03-27 10:00 Standup 0"}},
      {"a window ending where an event starts leaves it out", {"60", "0", now}, {}},
      {"a negative ahead shows nothing", {"-60", "0", now}, {}},
      {"a window past any date shows nothing", {"9223372036854775807", "0", now}, {}},
      // With a space the value is invalid and the clock is used: the fixtures lie in 2026.
      {"an epoch with a leading space is not read", {"480", "0", " " + now}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run(c.arguments);
    EXPECT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(titles_and_starts(result.lines), c.shown);
  }
}

TEST_F(CalsnapProgram, CalendarsAreFilesAndFolders) {
  install_fixtures();
  // A file without X-WR-CALNAME takes its stem; a folder without displayname its name.
  fs::create_directories(calendars / "plain");
  fs::copy_file(calendars / "team" / "b.ics", calendars / "plain" / "item.ics");
  fs::copy_file(calendars / "team" / "a.ics", calendars / "home.ics");
  orvane::test_support::write_text(calendars / "notes.txt", "not a calendar");
  const auto result = run({"--calendars"});
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.lines, (std::vector<std::string>{
                              R"({"id":"home","title":"home","account":"Local"})",
                              R"({"id":"plain","title":"plain","account":"Local"})",
                              R"({"id":"team","title":"Team","account":"Local"})",
                              R"({"id":"work","title":"Work","account":"Local"})",
                          }));
  // "--calendars" counts anywhere on the line.
  EXPECT_EQ(run({"60", "--calendars"}).lines, result.lines);
}

TEST_F(CalsnapProgram, AccessStatesFollowTheFolder) {
  constexpr std::string_view refusal = "calsnap: access not granted (full access required)\n";
  // No folder: the user has not set calendars up, and queries cannot answer.
  EXPECT_EQ(run({"--status"}).lines, (std::vector<std::string>{R"({"calendar_access":"not-determined"})"}));
  for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"--calendars"}, {"--watch"}}) {
    const auto refused = run(arguments);
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.lines.empty());
    EXPECT_EQ(refused.error, refusal);
  }

  // Something there that cannot be read as a folder.
  orvane::test_support::write_text(calendars, "");
  EXPECT_EQ(run({"--status"}).lines, (std::vector<std::string>{R"({"calendar_access":"denied"})"}));
  EXPECT_EQ(run({"480"}).status, 2);
  fs::remove(calendars);

  fs::create_directories(calendars);
  const auto empty = run({"--status", "extra"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.lines, (std::vector<std::string>{R"({"calendar_access":"full-access"})"}));
  // Readable and empty: no events, no error.
  const auto none = run({});
  EXPECT_EQ(none.status, 0);
  EXPECT_TRUE(none.lines.empty());

  if (::geteuid() != 0) {
    ::chmod(calendars.c_str(), 0);
    EXPECT_EQ(run({"--status"}).lines, (std::vector<std::string>{R"({"calendar_access":"denied"})"}));
    EXPECT_EQ(run({}).status, 2);
    ::chmod(calendars.c_str(), 0700);
  }
}

TEST_F(CalsnapProgram, BrokenCalendarFilesCostOnlyThemselves) {
  install_fixtures();
  orvane::test_support::write_text(calendars / "broken.ics", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:garbage\n");
  orvane::test_support::write_text(calendars / "binary.ics", std::string("\xff\xfe\0\x01", 4));
  // A title that is not UTF-8 cannot be printed: that event is left out, no other.
  orvane::test_support::write_text(calendars / "latin1.ics",
                              "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:l1\nDTSTART:20260327T083000Z\n"
                              "DTEND:20260327T090000Z\nSUMMARY:Caf\xe9\nEND:VEVENT\nEND:VCALENDAR\n");
  const auto result = run({"480", "0", std::string(fixture_now)});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.lines.size(), 5u);
}

// A FIFO where a calendar or a folder's name is looked for would block a reader for
// ever; the helper passes over it, says so, and answers with the rest.
TEST_F(CalsnapProgram, AFifoInTheFolderIsPassedOver) {
  install_fixtures();
  fs::remove(calendars / "team" / "displayname");
  ASSERT_EQ(::mkfifo((calendars / "team" / "displayname").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((calendars / "team" / "x.ics").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((calendars / "y.ics").c_str(), 0600), 0);
  const auto run = orvane::calendar::run_with_timeout({CALSNAP_PATH, {"480", "0", std::string(fixture_now)}},
                                                      std::chrono::seconds(30));
  ASSERT_TRUE(run) << "the helper did not answer";
  EXPECT_EQ(run->exit_code(), 0);
  EXPECT_EQ(std::ranges::count(run->stdout_bytes, '\n'), 5);
  EXPECT_NE(run->stdout_bytes.find(R"("calendar_id":"team","calendar_name":"team")"), std::string::npos);
  for (const auto& fifo : {calendars / "team" / "displayname", calendars / "team" / "x.ics"})
    EXPECT_NE(run->stderr_bytes.find("calsnap: " + fifo.string() + " skipped: not a regular file\n"), std::string::npos)
        << run->stderr_bytes;
}

// A NUL byte costs the event that holds it, and text that is not UTF-8 the event it is
// in: the events around them are read, and each one left out is named by file and line.
TEST_F(CalsnapProgram, AnUnreadableEventCostsOnlyItselfAndIsNamed) {
  fs::create_directories(calendars / "team");
  const std::string event = "BEGIN:VEVENT\nUID:%\nDTSTART:20260327T083000Z\nDTEND:20260327T090000Z\nSUMMARY:%\nEND:VEVENT\n";
  const auto with = [&](std::string uid_and_title) {
    std::string text = event;
    for (std::size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, uid_and_title);
    return text;
  };
  orvane::test_support::write_text(calendars / "team" / "mixed.ics",
                                   "BEGIN:VCALENDAR\nVERSION:2.0\n" + with("before") + with(std::string("n\0l", 3)) +
                                       with("Caf\xe9") + with("after") + "END:VCALENDAR\n");
  const auto result = run({"480", "0", std::string(fixture_now)});
  ASSERT_EQ(result.status, 0) << result.error;
  EXPECT_EQ(titles_and_starts(result.lines),
            (std::vector<std::string>{"2026-03-27 09:30 before 30", "2026-03-27 09:30 after 30"}));
  EXPECT_EQ(result.error,
            "calsnap: team/mixed.ics line 9: an event skipped: it holds a NUL byte\n"
            "calsnap: team/mixed.ics line 15: an event skipped: its text is not valid UTF-8\n");
}

TEST_F(CalsnapProgram, WatcherSaysChangedOncePerBurstAndEndsWithItsInput) {
  install_fixtures();
  LineProgram watcher({CALSNAP_PATH, "--watch"});
  ASSERT_EQ(watcher.next_line(), "watching");

  // One burst: a new file, an edit and a new vdir item, written back to back.
  orvane::test_support::write_text(calendars / "new.ics", "BEGIN:VCALENDAR\nEND:VCALENDAR\n");
  orvane::test_support::write_text(calendars / "work.ics", "BEGIN:VCALENDAR\nEND:VCALENDAR\n");
  orvane::test_support::write_text(calendars / "team" / "c.ics", "BEGIN:VCALENDAR\nEND:VCALENDAR\n");
  EXPECT_EQ(watcher.next_line(), "changed");
  // A quiet spell longer than the debounce, so a second line would have come by now.
  std::this_thread::sleep_for(600ms);

  // A folder made after the watcher started is watched too.
  fs::create_directories(calendars / "later");
  EXPECT_EQ(watcher.next_line(), "changed");
  orvane::test_support::write_text(calendars / "later" / "x.ics", "BEGIN:VCALENDAR\nEND:VCALENDAR\n");
  EXPECT_EQ(watcher.next_line(), "changed");

  // The calendars folder removed and made again.
  fs::remove_all(calendars);
  EXPECT_EQ(watcher.next_line(), "changed");
  fs::create_directories(calendars);
  EXPECT_EQ(watcher.next_line(), "changed");  // seen through the folder's parent
  orvane::test_support::write_text(calendars / "again.ics", "BEGIN:VCALENDAR\nEND:VCALENDAR\n");
  EXPECT_EQ(watcher.next_line(), "changed");  // and watched again

  const auto ending = watcher.finish();
  EXPECT_EQ(ending.status, 0);
  // Nothing more: each burst gave one line.
  EXPECT_TRUE(ending.lines.empty()) << ending.lines.front();
}

// An event whose notes run to 8 MiB (or with thousands of attendees) would make a line
// past what the calendar reader takes, and cost every event of the answer: its texts
// are cut to what a line may hold, the join link at their start is kept, and the cut is
// said where the reader passes it on to the note.
TEST_F(CalsnapProgram, OversizedEventsStayWithinWhatTheReaderTakes) {
  namespace calendar = orvane::calendar;
  orvane::test_support::write_text(config_file,
                                   "[calendar]\nenabled = true\nprovider = \"macos\"\nsources = [\"macos\"]\n");
  std::string attendees;
  for (int i = 0; i < 3000; ++i)
    attendees += "ATTENDEE;CN=Person " + std::to_string(i) + ":mailto:p" + std::to_string(i) + "@example.com\n";
  fs::create_directories(calendars);
  orvane::test_support::write_text(
      calendars / "big.ics",
      "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:big\nDTSTART:20260327T090000Z\nDURATION:PT1H\nSUMMARY:Big\n"
      "DESCRIPTION:https://meet.google.com/abc-defg-hij " +
          std::string(8 << 20, 'x') + "\n" + attendees +
          "END:VEVENT\nBEGIN:VEVENT\nUID:small\nDTSTART:20260327T093000Z\nSUMMARY:Small\nEND:VEVENT\n"
          "END:VCALENDAR\n");
  const auto read = calendar::query_overlap_read(orvane::base::timefmt::local_from_unix(1774604100),
                                                 std::chrono::system_clock::now());
  std::vector<std::string> titles;
  for (const auto& event : read.events) titles.push_back(event.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Big", "Small"}));
  ASSERT_FALSE(read.events.empty());
  EXPECT_EQ(read.events[0].url, "https://meet.google.com/abc-defg-hij");
  EXPECT_EQ(read.events[0].attendees.size(), 1000u);
  EXPECT_EQ(read.warnings, (std::vector<std::string>{
                               "big.ics line 3: an event's texts or attendees are cut to what a line may hold"}));
}

// The core's calendar reader finds the program in the build tree and reads its lines.
TEST_F(CalsnapProgram, CalendarReaderReadsTheRealHelper) {
  namespace calendar = orvane::calendar;
  install_fixtures();
  orvane::test_support::write_text(config_file,
                              "[identity]\nemails = [\"me@example.com\"]\n\n"
                              "[calendar]\nenabled = true\nprovider = \"macos\"\nsources = [\"macos\"]\n");
  ASSERT_TRUE(calendar::helper_path());
  EXPECT_EQ(calendar::calendar_access_status(), calendar::CalendarAccess::FullAccess);
  ASSERT_EQ(calendar::system_calendars().size(), 2u);
  EXPECT_EQ(calendar::system_calendars()[1].title, "Work");

  // 10:35 in Berlin: the events within two hours either side.
  const auto reference = orvane::base::timefmt::local_from_unix(1774604100);
  const auto events = calendar::query_overlap_at(reference);
  std::vector<std::string> titles;
  for (const auto& event : events) titles.push_back(event.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Standup", "Team lunch"}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].uid, "standup@example.com");
  EXPECT_EQ(events[0].source, "macos");
  EXPECT_EQ(events[0].attendees, (std::vector<std::string>{"Ana"}));
  // The start the helper printed reads back as the instant in the file.
  const auto start = orvane::base::timefmt::parse_local_minute(events[0].start);
  ASSERT_TRUE(start);
  EXPECT_EQ(orvane::base::timefmt::unix_seconds(*start), 1774602000);

  // Upcoming events from the clock: one made to start in half an hour.
  const auto in_half_an_hour = std::chrono::system_clock::now() + 30min;
  const auto seconds = std::chrono::floor<std::chrono::minutes>(in_half_an_hour).time_since_epoch().count() * 60;
  const auto start_text = utc_stamp(seconds);
  orvane::test_support::write_text(calendars / "soon.ics",
                              "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:soon\nDTSTART:" + start_text +
                                  "\nDURATION:PT30M\nSUMMARY:Soon\nURL:https://meet.google.com/abc-defg-hij\n"
                                  "END:VEVENT\nEND:VCALENDAR\n");
  const auto upcoming = calendar::read_macos_upcoming(240);
  ASSERT_TRUE(upcoming);
  ASSERT_EQ(upcoming->size(), 1u);
  EXPECT_EQ((*upcoming)[0].title, "Soon");
  EXPECT_GE((*upcoming)[0].minutes_until, 28);
  EXPECT_LE((*upcoming)[0].minutes_until, 30);
  EXPECT_EQ((*upcoming)[0].url, "https://meet.google.com/abc-defg-hij");

  // Without the folder the reader hears that access is missing.
  fs::remove_all(calendars);
  EXPECT_EQ(calendar::read_macos_upcoming(240).error(), calendar::MacosReadError::AccessNotGranted);
  EXPECT_EQ(calendar::calendar_access_status(), calendar::CalendarAccess::NotDetermined);
}

}  // namespace calsnap_program_test
