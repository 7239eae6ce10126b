// The calendar watch against fake calendar helpers (a chatty one, one without calendar
// access, a silent one, one that cannot start), its back-off, the change count, the
// event window and the delayed Google retry.
#include "orvane/desktop_calendar/calendar_watch.hpp"

#include <gtest/gtest.h>

#include <future>

#include "orvane/desktop_calendar/google_calendar_feed.hpp"
#include "orvane/desktop_calendar/google_refresh_loop.hpp"
#include "orvane/desktop_calendar/tray_calendar_refresh.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_calendar::calendar_watch {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One watch over a fake helper; everything it does is recorded, nothing sleeps.
struct Watch {
  test_support::TempDir dir;
  std::vector<json> logged;
  std::vector<std::chrono::seconds> slept;
  int changes = 0;
  int commands_asked = 0;
  // How many times the helper's command is still given; then none.
  int commands_left = 100;
  std::optional<calendar::HelperCommand> command;

  void helper(const std::string& body) {
    command = calendar::HelperCommand{test_support::write_script(dir.path() / "pellum-calsnap", body), {"--watch"}};
  }
  WatchServices services() {
    WatchServices s;
    s.watch_command = [this]() -> std::optional<calendar::HelperCommand> {
      ++commands_asked;
      if (commands_left-- <= 0) return std::nullopt;
      return command;
    };
    s.note_change = [this] { ++changes; };
    s.log_step = [this](const json& extra) { logged.push_back(extra); };
    s.sleep = [this](std::chrono::seconds d) { slept.push_back(d); };
    s.idle_check = 100ms;
    return s;
  }
};

const json watching = {{"state", "watching"}};
json stopped(const json& code) { return {{"state", "stopped"}, {"code", code}}; }

TEST(CalendarWatch, TheFirstLineSaysWatchingAndEveryLaterOneIsAChange) {
  Watch w;
  w.helper("echo watching; echo changed; echo changed; exit 0");
  std::uint32_t failures = 3;
  watch_once(w.services(), failures);
  EXPECT_EQ(w.changes, 2);
  EXPECT_EQ(w.logged, (std::vector<json>{watching, stopped(0)}));
  // A helper that spoke resets the back-off before it is taken.
  EXPECT_EQ(w.slept, (std::vector<std::chrono::seconds>{5s}));
  EXPECT_EQ(failures, 1u);
}

TEST(CalendarWatch, WithoutCalendarAccessItWaitsAMinuteWithoutGrowingTheBackOff) {
  Watch w;
  w.helper("exit 2");
  std::uint32_t failures = 3;
  watch_once(w.services(), failures);
  EXPECT_EQ(w.logged, (std::vector<json>{stopped(2)}));
  EXPECT_EQ(w.slept, (std::vector<std::chrono::seconds>{60s}));
  EXPECT_EQ(failures, 3u);
}

TEST(CalendarWatch, ASilentHelperRunsUntilTheSystemCalendarIsOff) {
  Watch w;
  w.helper("echo watching; exec sleep 600");
  w.commands_left = 2;  // the start and one idle check; the next finds the source off
  std::uint32_t failures = 0;
  watch_once(w.services(), failures);
  EXPECT_EQ(w.commands_asked, 3);
  EXPECT_EQ(w.changes, 0);
  // Killed by the watch: no exit code.
  EXPECT_EQ(w.logged, (std::vector<json>{watching, stopped(nullptr)}));
  EXPECT_EQ(w.slept, (std::vector<std::chrono::seconds>{5s}));
}

TEST(CalendarWatch, NoHelperOrOneThatCannotStart) {
  {
    Watch w;  // the system calendar is off or no helper exists
    w.commands_left = 0;
    std::uint32_t failures = 2;
    watch_once(w.services(), failures);
    EXPECT_EQ(w.slept, (std::vector<std::chrono::seconds>{15s}));
    EXPECT_EQ(failures, 2u);
    EXPECT_TRUE(w.logged.empty());
  }
  {
    Watch w;
    w.command = calendar::HelperCommand{w.dir.path() / "missing", {"--watch"}};
    std::uint32_t failures = 2;
    watch_once(w.services(), failures);
    EXPECT_EQ(w.slept, (std::vector<std::chrono::seconds>{20s}));
    EXPECT_EQ(failures, 3u);
    EXPECT_TRUE(w.logged.empty());
  }
}

TEST(CalendarWatch, ConsecutiveFailuresBackOffToAMinute) {
  Watch w;
  w.helper("exit 1");
  std::uint32_t failures = 0;
  for (int run = 0; run < 7; ++run) watch_once(w.services(), failures);
  EXPECT_EQ(w.slept, (std::vector<std::chrono::seconds>{5s, 10s, 20s, 40s, 60s, 60s, 60s}));
  EXPECT_EQ(backoff_delay(std::numeric_limits<std::uint32_t>::max()), 60s);
}

}  // namespace
}  // namespace orvane::desktop_calendar::calendar_watch

namespace orvane::desktop_calendar::calendar_feed {
namespace {

TEST(CalendarChange, CountsAndAsksForAnOrdinaryRefreshUnlessOneIsPending) {
  const auto past = std::chrono::steady_clock::time_point{};
  auto& slot = process_refresh_slot();
  const auto before = calendar_change_count().load();
  note_calendar_change();
  EXPECT_EQ(calendar_change_count().load(), before + 1);
  EXPECT_EQ(slot.begin(past), 0);
  slot.finish();
  slot.request(1);
  note_calendar_change();
  EXPECT_EQ(slot.begin(past), 1);
  slot.finish();
}

TEST(EventWindow, KeepsWhatHasNotEndedAndStartsWithinTwoDays) {
  const auto day = std::chrono::sys_days(std::chrono::year(2026) / 3 / 10);
  const auto at = base::timefmt::Clock::time_point(day.time_since_epoch());
  struct Case {
    const char* start;
    const char* end;
    bool kept;
  };
  const Case cases[] = {
      {"2026-03-09T23:00:00Z", "2026-03-10T00:00:00Z", false},  // ends at `at`
      {"2026-03-09T23:00:00Z", "2026-03-10T00:00:01Z", true},
      {"2026-03-10T02:00:00+02:00", "2026-03-10T03:00:00+02:00", true},  // ends 01:00 UTC
      {"2026-03-12T00:00:00Z", "2026-03-12T01:00:00Z", true},           // 48 hours ahead
      {"2026-03-12T00:00:01Z", "2026-03-12T01:00:00Z", false},
      {"2026-03-10 09:00", "2026-03-10T10:00:00Z", false},  // not RFC 3339
      {"2026-03-10T09:00:00Z", "", false},
  };
  for (const auto& c : cases) {
    calendar::CalendarEvent event;
    event.start = c.start;
    event.end = c.end;
    EXPECT_EQ(in_event_window(event, at), c.kept) << c.start << " " << c.end;
  }
}

}  // namespace
}  // namespace orvane::desktop_calendar::calendar_feed

namespace orvane::desktop_calendar::google_calendar {
namespace {

TEST(DelayedRetry, RefreshesOnlyForTheSettingsItWasScheduledFor) {
  std::uint64_t generation = 4;
  int refreshes = 0;
  GoogleRefreshServices services;
  services.settings_generation = [&] { return generation; };
  services.refresh_google_now = [&] { ++refreshes; };
  run_delayed_retry(services, std::chrono::nanoseconds::zero(), 4);
  EXPECT_EQ(refreshes, 1);
  generation = 5;
  run_delayed_retry(services, std::chrono::nanoseconds::zero(), 4);
  EXPECT_EQ(refreshes, 1);
}

TEST(DelayedRetry, RunsOnAThreadOfItsOwnAndNotAtAllWithoutAGoogleRefresh) {
  GoogleRefreshServices none;
  none.settings_generation = [] { return std::uint64_t{1}; };
  schedule_delayed_retry(none, std::chrono::nanoseconds::zero(), 1);  // nothing to call
  spawn_refresh_loop(none);

  auto refreshed = std::make_shared<std::promise<std::thread::id>>();
  auto warmed = std::make_shared<std::promise<std::thread::id>>();
  GoogleRefreshServices services = none;
  services.refresh_google_now = [refreshed] { refreshed->set_value(std::this_thread::get_id()); };
  services.startup_warmup = [warmed] { warmed->set_value(std::this_thread::get_id()); };
  schedule_delayed_retry(services, std::chrono::milliseconds(1), 1);
  spawn_refresh_loop(services);
  auto retry = refreshed->get_future();
  auto warmup = warmed->get_future();
  ASSERT_EQ(retry.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(warmup.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NE(retry.get(), std::this_thread::get_id());
  EXPECT_NE(warmup.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace orvane::desktop_calendar::google_calendar
