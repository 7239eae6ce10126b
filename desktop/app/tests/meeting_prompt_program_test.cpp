// The real `pellum-app-dev` reminds of a meeting: a stand-in for the system calendar's
// helper beside the program lists one starting in two minutes, the tray calendar's
// refresh opens the `meeting-prompt` window for it, and the page there reads its prompt
// through the program's rows. Under Xvfb with a session bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
namespace timefmt = base::timefmt;
using namespace std::chrono_literals;
using testing::wait_for;

// Run in the prompt window once its page has loaded: what the card shows, and that the
// prompt's data was handed out once.
constexpr std::string_view read_prompt = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const card = document.getElementById('card');
for (const until = Date.now() + 30000; card.hidden && Date.now() < until; await wait(100)) {}
const token = Number(new URLSearchParams(location.search).get('t'));
const again = await call('cmd_get_meeting_prompt', { token });
return {
  shown: !card.hidden,
  title: document.getElementById('title').textContent,
  countdown: document.getElementById('countdown').textContent,
  again,
};
)js";

TEST(MeetingPromptProgram, AnUpcomingMeetingOpensThePromptAndItsPageReadsIt) {
  test_support::Xvfb x;
  test_support::DbusSession bus;
  testing::AppHome home;
  const auto now = timefmt::Clock::now();
  const nlohmann::json event{{"id", "evt-design"},
                             {"title", "Design review"},
                             {"start", timefmt::rfc3339_local(now + 2min)},
                             {"end", timefmt::rfc3339_local(now + 32min)},
                             {"minutes_until", 2},
                             {"url", "https://meet.google.com/abc-defg-hij"}};
  const fs::path program = home.program_with_calendar_event(PELLUM_APP_DEV_BINARY, event);
  ASSERT_FALSE(program.empty()) << std::strerror(errno);
  fs::create_directories(home.data());
  std::ofstream(home.config()) << "[calendar]\nenabled = true\nprovider = \"macos\"\nsources = [\"macos\"]\n";
  const fs::path script = home.root() / "prompt.js";
  std::ofstream(script) << testing::page_call_prelude << read_prompt;

  auto running = home.start(program.c_str(), {"pellum-app-dev"},
                            {{"DISPLAY", x.display()},
                             {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                             {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                             {"PELLUM_DEV_PAGE_SCRIPT", script.string()},
                             {"PELLUM_DEV_PAGE_SCRIPT_WINDOW", "meeting-prompt"}});
  ASSERT_GT(running.pid, 0);
  std::string err;
  const auto line = testing::page_script_line(running.err, err, 90s);
  ::kill(running.pid, SIGTERM);
  err += running.finish().err;
  ASSERT_TRUE(line) << err;
  const auto report = nlohmann::json::parse(*line, nullptr, false);
  EXPECT_EQ(report["shown"], true) << *line;
  EXPECT_EQ(report["title"], "Design review") << *line;
  EXPECT_FALSE(report["countdown"].get<std::string>().empty()) << *line;
  EXPECT_EQ(report["again"], (nlohmann::json{{"answer", nullptr}})) << *line;
  EXPECT_NE(err.find("[calendar] meeting prompt shown"), std::string::npos) << err;

  // The program keeps the helper watching the system calendar from its start.
  std::ifstream log(home.data() / "logs" / "orvane.log");
  const std::string steps((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(steps.find(R"("extra":{"state":"watching"},"file":"","level":"info","step":"calendar_watch")"), std::string::npos)
      << steps;
}

// The release program under openbox reminds of a meeting under way once: started again
// in the same home while the meeting still runs (as after a restart), it lists the
// meeting in its tray and does not remind of it again. Under Xvfb with a session bus.
TEST(MeetingPromptProgram, AMeetingRemindedOfIsNotRemindedOfAgainWhenTheProgramStartsAgain) {
  test_support::Xvfb x;
  test_support::WindowManager wm(x.display());
  test_support::DbusSession bus;
  testing::AppHome home;
  const auto now = timefmt::Clock::now();
  const nlohmann::json event{{"id", "evt-standup"},
                             {"title", "Standup"},
                             {"start", timefmt::rfc3339_local(now - 3min)},
                             {"end", timefmt::rfc3339_local(now + 27min)},
                             {"url", "https://meet.google.com/abc-defg-hij"}};
  const fs::path program = home.program_with_calendar_event(PELLUM_APP_BINARY, event);
  ASSERT_FALSE(program.empty()) << std::strerror(errno);
  fs::create_directories(home.data());
  std::ofstream(home.config()) << "[calendar]\nenabled = true\nprovider = \"macos\"\nsources = [\"macos\"]\n";
  const std::string shown = "[calendar] meeting prompt shown";
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again ? "started again" : "the first start");
    auto running = home.start(program.c_str(), {"pellum-app"},
                              {{"DISPLAY", x.display()},
                               {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                               {"XDG_RUNTIME_DIR", home.runtime_dir().string()}});
    ASSERT_GT(running.pid, 0);
    testing::EndsWithTheTest ender{running.pid};
    std::string err;
    if (!again) {
      EXPECT_TRUE(testing::read_until(running.err, err, [&](const std::string& seen) {
        return seen.find(shown) != std::string::npos;
      }, 90s)) << err;
    } else {
      // The tray lists the meeting once the run that decides on reminders is over; a
      // reminder it opened would be said a moment later.
      testing::Bus tray(bus.address());
      std::optional<std::string> owner;
      EXPECT_TRUE(wait_for([&] {
        if (!owner) owner = tray.tray_owner(running.pid);
        if (!owner) return false;
        for (const auto& entry : tray.entries_of(*owner))
          if (entry.label.starts_with("Standup")) return true;
        return false;
      }, 90s)) << "the tray never listed the meeting";
      testing::read_until(running.err, err, [&](const std::string& seen) { return seen.find(shown) != std::string::npos; },
                          5s);
    }
    ::kill(running.pid, SIGTERM);
    err += running.finish().err;
    ender.pid = -1;
    EXPECT_EQ(err.find(shown) != std::string::npos, !again) << err;
  }
}

// What a reminder test of the release program runs beside it, started in this order: a
// sound server, a display under openbox and a session bus; and its home, whose quick
// transcription runs on one core.
struct Beside {
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::WindowManager wm{x.display()};
  test_support::DbusSession bus;
  testing::AppHome home;

  // The home's settings: the quick transcription's, and `settings`.
  bool set_up(const std::string& settings) {
    home.use_cores(1);
    return home.use_test_transcription(settings, 0, 64);
  }
  testing::AppHome::Running start() const {
    return home.start(PELLUM_APP_BINARY, {"pellum-app"},
                      {{"DISPLAY", x.display()},
                       {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                       {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                       {"PULSE_SERVER", pulse.server()}});
  }
};

constexpr const char* calendar_settings =
    "[calendar]\nenabled = true\nprovider = \"macos\"\nsources = [\"macos\"]\nreminder_minutes = 10\n";

// Whether the tray shows a recording under way: its Stop Recording can be picked.
bool tray_records(const testing::Bus& tray, const std::string& owner) {
  const auto stop = testing::entry_labelled(tray.menu_of(owner), "Stop Recording");
  return stop && stop->enabled;
}

// A reminder that falls due while a recording runs is not shown then, and is not kept as
// one that was: the meeting, added to the calendar once the tray's recording runs, gets
// no prompt and no place in `meeting-reminders.json`; once the recording is stopped from
// the tray, the next refresh shows its prompt, and only then is it kept.
TEST(MeetingPromptProgram, AReminderDueWhileARecordingRunsIsShownOnceItStops) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  Beside beside;
  auto& [pulse, x, wm, bus, home] = beside;
  ASSERT_TRUE(beside.set_up(std::string("[live_transcript]\nrecording_sidecar = false\n") + calendar_settings));
  fs::create_directories(home.data() / "calendars");
  auto running = beside.start();
  ASSERT_GT(running.pid, 0);
  testing::EndsWithTheTest ender{running.pid};
  testing::Bus tray(bus.address());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = tray.tray_owner(running.pid)).has_value(); })) << "no tray item";
  const auto entry = [&](const std::string& label) { return testing::entry_labelled(tray.menu_of(*owner), label); };
  ASSERT_TRUE(testing::act_until(
      [&] {
        if (const auto start = entry("Start Recording"); start && start->enabled) tray.click(*owner, start->id);
      },
      [&] { return tray_records(tray, *owner); }))
      << "the tray's Start Recording started nothing";

  const auto now = timefmt::Clock::now();
  const nlohmann::json event{{"id", "evt-sync"},
                             {"title", "Weekly sync"},
                             {"start", timefmt::rfc3339_local(now + 5min)},
                             {"end", timefmt::rfc3339_local(now + 35min)}};
  ASSERT_FALSE(home.program_with_calendar_event(PELLUM_APP_BINARY, event).empty());
  const auto listed = [&] {
    for (const auto& e : tray.entries_of(*owner))
      if (e.label.starts_with("Weekly sync")) return true;
    return false;
  };
  ASSERT_TRUE(wait_for(listed)) << "the tray never listed the meeting";
  const std::string shown = "[calendar] meeting prompt shown";
  const fs::path kept = home.data() / "meeting-reminders.json";
  const auto kept_it = [&] { return testing::slurp(kept).find("evt-sync") != std::string::npos; };
  std::string err;
  // Two refreshes at least (15 s apart while a meeting is soon) with the meeting listed.
  testing::read_until(running.err, err, [&](const std::string& seen) { return seen.find(shown) != std::string::npos; },
                      35s);
  EXPECT_EQ(err.find(shown), std::string::npos) << "a prompt opened during the recording:\n" << err;
  EXPECT_FALSE(testing::managed_titled(wm, "Upcoming Meeting").has_value());
  EXPECT_FALSE(kept_it()) << "kept as reminded of, never shown:\n" << testing::slurp(kept);

  testing::stop_from_tray(tray, *owner);
  EXPECT_TRUE(testing::read_until(running.err, err, [&](const std::string& seen) {
    return seen.find(shown) != std::string::npos;
  }, 90s)) << "the reminder never came once the recording stopped:\n" << err;
  EXPECT_TRUE(wait_for(kept_it)) << "shown, but not kept as reminded of";
}

// The reminder on screen goes once its meeting records from the tray's entry for that
// meeting: the program withdraws a meeting's reminder as that meeting's recording begins,
// whichever road started it, and nothing else on this road closes it.
TEST(MeetingPromptProgram, AReminderGoesOnceItsMeetingRecordsFromTheTraysEntryForIt) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  Beside beside;
  auto& [pulse, x, wm, bus, home] = beside;
  ASSERT_TRUE(beside.set_up(std::string("[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n") +
                            calendar_settings));
  const auto now = timefmt::Clock::now();
  const nlohmann::json event{{"id", "evt-review"},
                             {"title", "Pricing review"},
                             {"start", timefmt::rfc3339_local(now + 4min)},
                             {"end", timefmt::rfc3339_local(now + 34min)}};
  ASSERT_FALSE(home.program_with_calendar_event(PELLUM_APP_BINARY, event).empty());
  auto running = beside.start();
  ASSERT_GT(running.pid, 0);
  testing::EndsWithTheTest ender{running.pid};
  testing::Bus tray(bus.address());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = tray.tray_owner(running.pid)).has_value(); })) << "no tray item";
  const auto reminder = [&] { return testing::managed_titled(wm, "Upcoming Meeting").has_value(); };
  ASSERT_TRUE(wait_for(reminder, 120s)) << "no reminder of the meeting";

  // The meeting's own entry opens a submenu whose "Start Recording" records it.
  const auto record_it = [&]() -> std::optional<testing::Nested> {
    const auto entries = tray.entries_of(*owner);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].depth != 1 || !entries[i].label.starts_with("Pricing review")) continue;
      for (std::size_t j = i + 1; j < entries.size() && entries[j].depth > 1; ++j)
        if (entries[j].label == "Start Recording" && entries[j].enabled) return entries[j];
    }
    return std::nullopt;
  };
  ASSERT_TRUE(testing::act_until(
      [&] {
        if (const auto entry = record_it()) tray.click(*owner, entry->id);
      },
      [&] { return tray_records(tray, *owner); }))
      << "the meeting's Start Recording in the tray started nothing";
  std::string err;
  EXPECT_TRUE(testing::read_until(running.err, err, [&](const std::string& seen) {
    return seen.find("meeting reminder withdrawn: the meeting is recording") != std::string::npos;
  }, 60s)) << err;
  EXPECT_TRUE(wait_for([&] { return !reminder(); })) << "the meeting records, and its reminder stays on screen";

  testing::stop_from_tray(tray, *owner);
}

}  // namespace
}  // namespace orvane::desktop_app
