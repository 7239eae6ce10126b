// The calendar helper runner against a fake helper program: what it reads from the
// helper's lines, how it fails, the command lines it sends, and the limits on a helper
// that hangs or will not stop printing.
#include <signal.h>
#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "helper_seam.hpp"
#include "orvane/base/diag.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/calendar/calendar_merge.hpp"
#include "orvane/calendar/helper.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/captured_log.hpp"
#include "orvane/test_support/env.hpp"

namespace calendar_helper_test {

namespace fs = std::filesystem;
using namespace orvane::calendar;
using orvane::base::timefmt::Clock;
using orvane::base::timefmt::local_from_unix;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gone, or a zombie waiting for whoever inherited it.
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

constexpr std::string_view access_warning =
    "calendar read access not granted (write-only or denied); meeting reminders are off";
constexpr std::string_view unavailable_warning =
    "system calendar helper unavailable; macOS calendar feed is unavailable";

class CalendarHelper : public ::testing::Test {
 protected:
  void SetUp() override { enable("macos"); }
  void TearDown() override { fs::remove(orvane::config::Config::config_path()); }

  static void enable(const std::string& source) {
    fs::create_directories(orvane::config::Config::config_path().parent_path());
    orvane::test_support::write_text(
        orvane::config::Config::config_path(),
        fmt::format("[calendar]\nenabled = true\nprovider = \"{0}\"\nsources = [\"{0}\"]\n", source));
  }
  void mode(const char* name) { mode_.emplace("FAKE_CALSNAP_MODE", name); }
  std::vector<std::string> sent() const { return lines_of(argv_file); }

  orvane::test_support::TempDir work;
  fs::path argv_file = work.path() / "argv";
  fs::path pids_file = work.path() / "pids";
  orvane::test_support::ScopedEnv argv_env{"FAKE_CALSNAP_ARGV", argv_file.string()};
  orvane::test_support::ScopedEnv pids_env{"FAKE_CALSNAP_PIDS", pids_file.string()};
  std::optional<orvane::test_support::ScopedEnv> mode_;
  seam::ScopedHelperCandidates fake{{{work.path() / "pellum-calsnap", false}, {FAKE_CALSNAP, true}}};
};

TEST_F(CalendarHelper, UpcomingEventsSkipBlankAndForeignLines) {
  const auto events = read_macos_upcoming(60);
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 2u);
  const auto& standup = (*events)[0];
  EXPECT_EQ(standup.title, "Standup");
  EXPECT_EQ(standup.source, "macos");  // the line said google
  EXPECT_EQ(standup.uid, "u-1");
  EXPECT_EQ(standup.url, "https://teams.microsoft.com/l/meetup-join/19%3ameeting_x");
  EXPECT_EQ((*events)[1].title, "Review");
  EXPECT_EQ((*events)[1].url, std::nullopt);  // a room name is no join link
  EXPECT_EQ(sent(), std::vector<std::string>{"60"});
}

TEST_F(CalendarHelper, FailedReadsTellAccessFromUnavailable) {
  struct Case {
    const char* mode;
    MacosReadError error;
    bool access_warned;
  };
  for (const Case& c : {Case{"exit2", MacosReadError::AccessNotGranted, true},
                        Case{"exit1", MacosReadError::Unavailable, false}}) {
    SCOPED_TRACE(c.mode);
    mode(c.mode);
    orvane::test_support::CapturedLog log("orvane_core::calendar");
    const auto events = read_macos_upcoming(20);
    ASSERT_FALSE(events.has_value());
    EXPECT_EQ(events.error(), c.error);
    EXPECT_EQ(log.text().find(access_warning) != std::string::npos, c.access_warned);
    EXPECT_NE(log.text().find(unavailable_warning), std::string::npos);
  }
}

TEST_F(CalendarHelper, HangingHelperIsKilledWithItsGrandchild) {
  mode("sleep");
  ::testing::internal::CaptureStderr();
  const auto events = read_macos_upcoming(60);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(events.has_value());
  EXPECT_EQ(events.error(), MacosReadError::Unavailable);

  // "helper <pid>" and "grandchild <pid>", in either order.
  std::map<std::string, pid_t> pids;
  for (const auto& line : lines_of(pids_file)) {
    const auto space = line.find(' ');
    pids[line.substr(0, space)] = std::stoi(line.substr(space + 1));
  }
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_NE(err.find(fmt::format("[calendar] subprocess {} timed out after 3s, killing\n", pids["helper"])),
            std::string::npos)
      << err;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (const auto& [role, pid] : pids) {
    while (!process_ended(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(process_ended(pid)) << role;
  }
}

TEST_F(CalendarHelper, AccessStatusReadsOnlyAnObjectWithAText) {
  const std::pair<const char*, CalendarAccess> cases[] = {
      {R"({"calendar_access":"write-only"})", CalendarAccess::WriteOnly},
      {"  {\"calendar_access\":\"full-access\"}\n", CalendarAccess::FullAccess},
      {R"({"calendar_access":"not-determined","extra":1})", CalendarAccess::NotDetermined},
      {R"({"calendar_access":"authorized"})", CalendarAccess::Unknown},
      {R"({"calendar_access":3})", CalendarAccess::Unknown},
      {R"(["write-only"])", CalendarAccess::Unknown},
      {R"({})", CalendarAccess::Unknown},
      {"not json", CalendarAccess::Unknown},
  };
  for (const auto& [output, access] : cases) {
    SCOPED_TRACE(output);
    orvane::test_support::ScopedEnv status("FAKE_CALSNAP_STATUS", output);
    EXPECT_EQ(calendar_access_status(), access);
  }
  EXPECT_EQ(sent().front(), "--status");
  mode("exit1");
  orvane::test_support::ScopedEnv status("FAKE_CALSNAP_STATUS", R"({"calendar_access":"full-access"})");
  EXPECT_EQ(calendar_access_status(), CalendarAccess::Unknown);
}

TEST_F(CalendarHelper, CalendarsKeepTheHelpersOrder) {
  const auto calendars = system_calendars();
  ASSERT_EQ(calendars.size(), 2u);
  EXPECT_EQ(calendars[0], (SystemCalendar{"c1", "Work", "me@example.com"}));
  EXPECT_EQ(calendars[1].id, "c2");
  EXPECT_EQ(sent(), std::vector<std::string>{"--calendars"});
  mode("exit1");
  EXPECT_TRUE(system_calendars().empty());
}

TEST_F(CalendarHelper, OverlapSendsTheReferenceOnlyWhenItIsFarFromNow) {
  const auto now = Clock::now();
  const auto now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  for (const std::int64_t back : {30, 60, 61, -62}) {
    SCOPED_TRACE(back);
    fs::remove(argv_file);
    const auto reference = local_from_unix(now_seconds - back);
    const auto events = query_overlap_at(reference, now);
    EXPECT_EQ(events.size(), 2u);
    std::vector<std::string> expected{"120", "120"};
    // Whole seconds apart, `now`'s fraction dropped: 60 s back is still near enough,
    // and 61 s ahead would be 60 and a fraction.
    if (back == 61 || back == -62) expected.push_back(std::to_string(now_seconds - back));
    EXPECT_EQ(sent(), expected);
  }
}

// The helper answers two hours on each side; a recording's events are the ones under
// way at its start or about to begin: the Standup (09:00-09:15) from five minutes before
// its start until its end, the Review (10:00) not 18 minutes before it.
TEST_F(CalendarHelper, OverlappingEventsAreTheOnesUnderWayOrAboutToBegin) {
  const auto now = Clock::now();
  const auto titles_at = [&](const char* wall) {
    const auto instant = calendar_merge::event_instant(wall);
    EXPECT_TRUE(instant.has_value()) << wall;
    std::vector<std::string> titles;
    for (const auto& e : events_overlapping(orvane::base::timefmt::to_local(*instant), now)) titles.push_back(e.title);
    return titles;
  };
  using Titles = std::vector<std::string>;
  EXPECT_EQ(titles_at("2025-03-04 08:54"), Titles{});
  EXPECT_EQ(titles_at("2025-03-04 08:55"), Titles{"Standup"});
  EXPECT_EQ(titles_at("2025-03-04 08:59"), Titles{"Standup"});
  EXPECT_EQ(titles_at("2025-03-04 09:00"), Titles{"Standup"});
  EXPECT_EQ(titles_at("2025-03-04 09:14"), Titles{"Standup"});
  EXPECT_EQ(titles_at("2025-03-04 09:15"), Titles{});
  EXPECT_EQ(titles_at("2025-03-04 09:42"), Titles{});
}

// What kept an overlap reading short reaches the caller, which puts it in the note: a
// helper stopped at its limit or its budget, and the helper's own warnings, capped.
TEST_F(CalendarHelper, OverlapSaysWhatCutItShort) {
  struct Case {
    const char* mode;
    std::size_t events;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"", 2, {}},
      {"sleep", 0, {"the calendar helper was stopped after 3s; the calendar event of the meeting may be missing"}},
      {"warns",
       2,
       {"team/x.ics line 1: an event skipped", "team/x.ics line 2: an event skipped",
        "team/x.ics line 3: an event skipped", "team/x.ics line 4: an event skipped",
        "team/x.ics line 5: an event skipped", "2 more calendar helper warnings"}},
  };
  const auto now = Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    mode(c.mode);
    ::testing::internal::CaptureStderr();
    const auto read = query_overlap_read(local_from_unix(0), now);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read.events.size(), c.events);
    EXPECT_EQ(read.warnings, c.warnings);
  }
  // A helper that will not stop printing gives nothing, and says so.
  mode("flood");
  const auto flooded = query_overlap_read(local_from_unix(0), now);
  EXPECT_TRUE(flooded.events.empty());
  ASSERT_EQ(flooded.warnings.size(), 1u);
  EXPECT_TRUE(flooded.warnings[0].starts_with("the calendar helper gave no answer (")) << flooded.warnings[0];
}

TEST_F(CalendarHelper, DisabledSourceRunsNothing) {
  enable("google");
  EXPECT_EQ(read_macos_upcoming(60).error(), MacosReadError::Disabled);
  EXPECT_TRUE(system_calendars().empty());
  EXPECT_EQ(calendar_access_status(), CalendarAccess::Unknown);
  EXPECT_EQ(macos_watch_command(), std::nullopt);
  EXPECT_TRUE(query_overlap_at(local_from_unix(0)).empty());
  EXPECT_FALSE(fs::exists(argv_file));
}

TEST_F(CalendarHelper, NoHelperRunsNothing) {
  seam::ScopedHelperCandidates none{{{work.path() / "missing", false}}};
  EXPECT_EQ(helper_path(), std::nullopt);
  orvane::test_support::CapturedLog log("orvane_core::calendar");
  EXPECT_EQ(read_macos_upcoming(60).error(), MacosReadError::Unavailable);
  EXPECT_NE(log.text().find(unavailable_warning), std::string::npos);
  EXPECT_TRUE(query_overlap_at(local_from_unix(0)).empty());
  EXPECT_TRUE(query_overlap_at(orvane::base::timefmt::to_local(Clock::now())).empty());
  EXPECT_EQ(calendar_access_status(), CalendarAccess::Unknown);
  EXPECT_EQ(macos_watch_command(), std::nullopt);
  EXPECT_FALSE(fs::exists(argv_file));
}

TEST_F(CalendarHelper, HelperSearchTakesTheFirstCandidateThatCounts) {
  fs::create_directory(work.path() / "folder");
  fs::create_symlink(FAKE_CALSNAP, work.path() / "link");
  {
    // A folder is no helper where only a regular file counts; a link to one counts.
    seam::ScopedHelperCandidates order{
        {{work.path() / "missing", false}, {work.path() / "folder", true}, {work.path() / "link", false}}};
    EXPECT_EQ(helper_path(), work.path() / "link");
  }
  EXPECT_EQ(macos_watch_command(), (HelperCommand{FAKE_CALSNAP, {"--watch"}}));
}

TEST_F(CalendarHelper, OutputBudgets) {
  const HelperCommand fake{FAKE_CALSNAP, {}};
  const auto with_mode = [&](const std::string& name) {
    orvane::test_support::ScopedEnv env("FAKE_CALSNAP_MODE", name);
    return run_with_timeout(fake, std::chrono::seconds(60));
  };
  // Up to the budget the output is whole; one byte past it the run gives nothing, as
  // a time-out does, and a helper that never stops printing ends too.
  const auto at_budget = with_mode(fmt::format("bytes:{}", HELPER_STDOUT_BUDGET));
  ASSERT_TRUE(at_budget.has_value());
  EXPECT_EQ(at_budget->stdout_bytes.size(), HELPER_STDOUT_BUDGET);
  EXPECT_EQ(with_mode(fmt::format("bytes:{}", HELPER_STDOUT_BUDGET + 1)), std::nullopt);
  EXPECT_EQ(with_mode("flood"), std::nullopt);

  const auto noisy = with_mode("stderr");
  ASSERT_TRUE(noisy.has_value());
  EXPECT_EQ(noisy->stderr_bytes.size(), HELPER_STDERR_TAIL);
  EXPECT_TRUE(noisy->stderr_bytes.ends_with("END"));
  EXPECT_EQ(noisy->exit_code(), 0);

  EXPECT_EQ(run_with_timeout(HelperCommand{work.path() / "missing", {}}, std::chrono::seconds(3)), std::nullopt);
}

TEST(CalendarScriptLine, Fields) {
  constexpr char us = 31, as = 30;
  const auto line = [](std::initializer_list<std::string_view> fields) {
    std::string text;
    for (auto f : fields) text += std::string(f) + us;
    text.pop_back();
    return text;
  };
  EXPECT_EQ(parse_script_line(line({"Standup", "Tuesday 4 March"}), us, as), std::nullopt);

  const auto three = parse_script_line(line({" Standup ", " Tuesday 4 March 2025 09:00:00 ", " 12 "}), us, as);
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->title, "Standup");
  EXPECT_EQ(three->start, "Tuesday 4 March 2025 09:00:00");
  EXPECT_EQ(three->minutes_until, 12);
  EXPECT_TRUE(three->attendees.empty());
  EXPECT_EQ(three->url, std::nullopt);
  EXPECT_EQ(three->source, "macos");
  EXPECT_TRUE(three->end.empty() && three->id.empty() && three->uid.empty());

  const std::pair<std::string_view, std::int64_t> minutes[] = {
      {"-30", -30}, {"+7", 7}, {"soon", 0}, {"", 0}, {"+", 0}, {"+-3", 0}, {"12a", 0},
      {"99999999999999999999", 0}, {"-9223372036854775808", INT64_MIN}};
  for (const auto& [text, value] : minutes) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_script_line(line({"T", "S", text}), us, as)->minutes_until, value);
  }

  const std::string names = std::string(" Ana ") + as + as + "  " + as + "Ben";
  // The fifth field keeps any further separators, so a link after one is still its.
  const auto full = parse_script_line(
      line({"Call", "S", "0", names, "Room 2"}) + us + "https://acme.zoom.us/j/123456789?pwd=x", us, as);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->attendees, (std::vector<std::string>{"Ana", "Ben"}));
  EXPECT_EQ(full->url, "https://acme.zoom.us/j/123456789?pwd=x");

  const auto zoom = parse_script_line(line({"Call", "S", "0", "", "https://acme.zoom.us/j/123456789?pwd=x"}), us, as);
  EXPECT_TRUE(zoom->attendees.empty());
  EXPECT_EQ(zoom->url, "https://acme.zoom.us/j/123456789?pwd=x");
}

TEST(CalendarScriptLine, PlaceholdersTakeTheMomentsParts) {
  orvane::base::timefmt::DateTime moment;
  moment.year = 2025;
  moment.month = 3;
  moment.day = 4;
  moment.hour = 9;
  moment.minute = 5;
  moment.second = 0;
  const std::string script = fill_overlap_script(moment);
  EXPECT_EQ(script.find("__"), std::string::npos);
  for (const char* part : {"set year of now to 2025\n", "set month of now to March\n", "set day of now to 4\n",
                           "set hours of now to 9\n", "set minutes of now to 5\n", "set seconds of now to 0\n",
                           "set month of todayStart to March\n"})
    EXPECT_NE(script.find(part), std::string::npos) << part;
}

}  // namespace calendar_helper_test
