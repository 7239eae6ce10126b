// The real `pellum-app-dev` shows the console in its main window (the development
// build's page hook puts it in place of the main window's own page) and the console
// works against the program's own command bodies: a page script (the development
// build's test hook) finds the console, asks the capture status through the bridge and
// reads what the page made of the program's answers. Under Xvfb with a session bus. And
// the release `pellum-app`'s console, opened from the File menu and read as an
// assistive technology reads it, shows a meeting's people once each and by name and a
// speaker name an edit set aside, tells of a failed job without printing the file it
// kept, and says in About and What's New what this release has, What's New from the
// menu bar being the main window's sheet alone.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "atspi_window.hpp"
#include "speaker_set_aside.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/desktop_updates/release_notes.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "window_shots.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using testing::act_until;
using testing::wait_for;
using namespace std::chrono_literals;

// The hook runs once per program, on the main window's first load: when that page is
// not the console (the page hook was not honoured) the script can only say so.
constexpr std::string_view console_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
if (!document.getElementById('console')) {
  return { console: false, page: window.location.pathname };
}
for (let i = 0; i < 200 && document.documentElement.dataset.scriptsLoaded !== 'true'; ++i) await wait(100);
let status = null;
try { status = { answer: await window.pellumShell.invoke('cmd_capture_status', {}) }; }
catch (e) { status = { error: String((e && (e.message || JSON.stringify(e))) || e) }; }
// The page's own start-up reads the capabilities through the same bridge; its regions
// share their state through the bridge's registry, and so does this script.
const consoleState = (await import('./scripts/bridge.js')).provided('consoleState');
for (let i = 0; i < 100 && consoleState.capabilities.platform === 'other'; ++i) await wait(100);
const lifecycle = status.answer && status.answer.lifecycle;
const pill = document.getElementById('status-pill');
for (let i = 0; i < 100 && pill.textContent !== lifecycle; ++i) await wait(100);
return {
  console: true,
  page: window.location.pathname,
  status,
  pill: pill.textContent,
  capabilities: consoleState.capabilities,
  jobs: document.getElementById('jobs-count').textContent,
  chips: [...document.querySelectorAll('.header-chips .chip')].length,
};
)js";

TEST(ConsoleProgram, TheMainWindowShowsTheConsoleWorkingAgainstTheProgram) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  const fs::path meetings = home.data() / "meetings";
  fs::create_directories(meetings);
  std::ofstream(home.config()) << "output_dir = \"" << meetings.string() << "\"\n";
  const auto [report, err] = home.run_page_script(PELLUM_APP_DEV_BINARY, console_script,
                                                  {{"DISPLAY", x.display()},
                                                   {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                                                   {"PULSE_SERVER", pulse.server()},
                                                   {"PELLUM_DEV_MAIN_PAGE", "index.html"}});
  ASSERT_TRUE(report.is_object()) << err;
  ASSERT_TRUE(report.value("console", false))
      << "the main window shows " << report.value("page", std::string())
      << ", not the console that PELLUM_DEV_MAIN_PAGE asked for";

  // The program's capture status through the real bridge, and the pill showing it.
  ASSERT_TRUE(report["status"].contains("answer")) << report.dump();
  const std::string lifecycle = report["status"]["answer"].value("lifecycle", "");
  EXPECT_EQ(lifecycle, "idle") << report.dump();
  EXPECT_EQ(report.value("pill", ""), lifecycle);
  // The capabilities the program answers, merged over the page's defaults.
  EXPECT_EQ(report["capabilities"].value("platform", ""), "linux") << report.dump();
  EXPECT_EQ(report["capabilities"].value("folderRevealLabel", ""), "Show in Files");
  EXPECT_EQ(report.value("jobs", ""), "0");
  EXPECT_EQ(report.value("chips", 0), 5);
}

TEST(ConsoleProgram, AMeetingShowsItsPeopleOnceAndByName) {
  test_support::AtspiDesktop desktop;
  // Under a window manager, as a user's desktop runs it: it gives the windows the keyboard.
  test_support::WindowManager manager(desktop.display());
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  // The same people under every field that names them: an attendee with an address,
  // slugs among `people`, an owner and a speaker by slug, a decision with its topic.
  std::ofstream(home.meetings() / "pricing.md")
      << "---\ntitle: \"Pricing sync\"\ntype: meeting\ndate: 2026-03-05T09:00:00Z\nstatus: complete\n"
         "attendees: [\"Alice Example <alice@example.com>\", \"Maya Chen\"]\n"
         "people: [\"Alice Example\", \"maya-chen\", \"daniel-ortiz\"]\n"
         "action_items:\n- assignee: daniel-ortiz\n  task: Send the price sheet\n  status: open\n"
         "decisions:\n- text: Offer the annual plan\n  topic: pricing\n"
         "speaker_map:\n- speaker_label: SPEAKER_0\n  name: maya-chen\n  confidence: high\n  source: diarization\n"
         "---\n\n## Summary\n\nWe set the price.\n\n## Transcript\n\n[SPEAKER_0 0:01] we set the price\n";
  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard x(desktop.display());

  // The console from the File menu, its first-run card put off, the meeting's row.
  constexpr std::string_view console = "Pellum Console";
  std::string detail;
  // The view's sections are drawn one after another: it is read once every name stands.
  const std::vector<std::string> names = {"Alice Example", "Maya Chen", "Daniel Ortiz: Send the price sheet",
                                          "Offer the annual plan", "SPEAKER_0\nMaya Chen"};
  const bool shown = testing::wait_for(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        testing::press_accessible_id(app.pid, "app-open-console");
        testing::press_in_window(app.pid, std::string(console), "Not now");
        if (testing::focus_in_window(app.pid, std::string(console), "Pricing sync"))
          if (const auto window = testing::managed_titled(manager, std::string(console));
              window && testing::made_active(manager, *window))
            x.chord({0xff0d});
        detail = testing::window_words(app.pid, std::string(console));
        if (detail.find("Related People") == std::string::npos || detail.find("Speakers") == std::string::npos)
          return false;
        for (const std::string& name : names)
          if (detail.find(name) == std::string::npos) return false;
        return true;
      },
      120s);
  ASSERT_TRUE(shown) << testing::window_words(app.pid, std::string(console));
  for (const char* wrong : {"maya-chen", "daniel-ortiz", "<alice@example.com>", "[pricing]"})
    EXPECT_EQ(detail.find(wrong), std::string::npos) << wrong << "\n" << detail;
  // Each person once among the related people: one chip a person, each a button.
  for (const std::string name : {"Alice Example", "Maya Chen", "Daniel Ortiz"}) {
    int chips = 0;
    testing::walk_window(app.pid, std::string(console), [&](AtspiAccessible* node) {
      gchar* own = atspi_accessible_get_name(node, nullptr);
      if (own != nullptr && name == own && atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_PUSH_BUTTON) ++chips;
      g_free(own);
      return testing::Walk::Descend;
    });
    EXPECT_EQ(chips, 1) << name << "\n" << detail;
  }
}

// A processing job that failed a moment ago, its recording kept: the console's notice,
// read as an assistive technology reads it, names the meeting and what happened and
// offers Retry, and prints no path of the program's folders.
TEST(ConsoleProgram, TheNoticeOfAFailedJobPrintsNoPathOfItsFiles) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const fs::path audio = home.data() / "recordings" / "2026-05-04-101500.wav";
  fs::create_directories(audio.parent_path());
  std::ofstream(audio) << std::string(64000, 'x');
  fs::create_directories(home.data() / "jobs");
  const std::string now = base::timefmt::rfc3339_now();
  std::ofstream(home.data() / "jobs" / "job-1.json")
      << nlohmann::json{{"id", "job-1"},         {"mode", "meeting"},     {"content_type", "meeting"},
                        {"title", "Budget review"}, {"audio_path", audio.string()}, {"state", "failed"},
                        {"created_at", now},        {"finished_at", now},  {"retry_count", 3},
                        {"error", "The transcription engine stopped."}}
             .dump();
  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};

  const std::string said = "Previous processing failed. Raw capture is preserved and can be retried.";
  std::string words;
  const bool read = testing::wait_for(
      [&] {
        (void)testing::press_accessible_id(app.pid, "app-open-console");
        // The Coach's first-run card covers the console in a new home: put off.
        (void)testing::press_named_in(app.pid, "Pellum Console", "Not now");
        words = testing::accessible_words(app.pid);
        // The notice's text is read out before its buttons are named: all of it is waited for.
        return words.find(said) != std::string::npos && words.find("Budget review") != std::string::npos &&
               words.find("Retry") != std::string::npos;
      },
      90s);
  ASSERT_TRUE(read) << words;
  EXPECT_NE(words.find("Budget review"), std::string::npos) << words;
  EXPECT_NE(words.find("Retry"), std::string::npos) << words;
  EXPECT_EQ(words.find(audio.filename().string()), std::string::npos) << words;
  EXPECT_EQ(words.find(home.data().string()), std::string::npos) << words;
}

// The running version's notes, as the program carries them.
desktop_updates::commands::ReleaseNote running_notes() {
  for (auto& note : desktop_updates::commands::parse_release_notes(desktop_updates::commands::release_notes_document()))
    if (note.version == PELLUM_TEST_VERSION) return note;
  return {};
}

// About Pellum chosen first in the menu bar opens the console on its About card, which
// says what this build has once the program has told the page (the tray's copy actions
// are in it); Help › What's New opens the main window's sheet alone, the console's
// layers staying as they were; and About's own What's New shows the release's notes as
// the main window's sheet does: its highlights and its smaller things.
TEST(ConsoleProgram, AboutAndWhatsNewSayWhatThisReleaseHasAndOneMenuEntryOpensOneSheet) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const auto notes = running_notes();
  ASSERT_FALSE(notes.highlights.empty()) << "no notes of " << PELLUM_TEST_VERSION << " in the program";
  ASSERT_FALSE(notes.smaller.empty());
  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  const std::string console = "Pellum Console";
  const auto console_words = [&] { return testing::words_in(app.pid, console); };

  // About first of all: the console opens on it.
  const std::string copy = "Power-user tray actions copy the latest summary or transcript";
  std::string words;
  ASSERT_TRUE(act_until([&] { (void)testing::press_accessible_id(app.pid, "app-show-about"); },
                        [&] { return (words = console_words()).find("Desktop app v") != std::string::npos; }))
      << words;
  EXPECT_TRUE(wait_for([&] { return (words = console_words()).find(copy) != std::string::npos; }, 90s)) << words;
  EXPECT_EQ(words.find("not in it yet"), std::string::npos) << words;

  // Help › What's New: the main window's sheet, with the release's first highlight.
  const std::string first = notes.highlights.front().title;
  ASSERT_TRUE(act_until(
      [&] {
        (void)testing::press_accessible_named(app.pid, "Later");
        (void)testing::press_accessible_id(app.pid, "app-show-whats-new");
      },
      [&] { return testing::words_in(app.pid, "Pellum").find(first) != std::string::npos; }))
      << testing::accessible_words(app.pid);
  // Settings…, asked after it, reaches the console after the What's New it was sent
  // before: once the console shows Settings, it has had the What's New and opened nothing.
  ASSERT_TRUE(act_until([&] { (void)testing::press_accessible_id(app.pid, "app-open-settings"); },
                        [&] { return !testing::words_of_id(app.pid, "settings-tabs").empty(); }))
      << console_words();
  words = console_words();
  EXPECT_EQ(words.find(first), std::string::npos) << "the console opened a second What's New:\n" << words;
  EXPECT_EQ(words.find("Got it"), std::string::npos) << words;

  // The console's own What's New, from its About card: the same notes.
  ASSERT_TRUE(act_until([&] { (void)testing::press_accessible_id(app.pid, "app-show-about"); },
                        [&] { return console_words().find("Desktop app v") != std::string::npos; }));
  ASSERT_TRUE(act_until([&] { (void)testing::press_named_in(app.pid, console, "What’s New"); },
                        [&] { return (words = console_words()).find("Got it") != std::string::npos; }))
      << words;
  for (const auto& highlight : notes.highlights) {
    EXPECT_NE(words.find(highlight.title), std::string::npos) << highlight.title << "\n" << words;
    EXPECT_NE(words.find(highlight.detail), std::string::npos) << highlight.detail << "\n" << words;
  }
  EXPECT_NE(words.find("And a few smaller things"), std::string::npos) << words;
  EXPECT_EQ(words.find("You've updated from"), std::string::npos) << words;
}

// The console's meeting view says which confirmed speaker name an edit of the speaker's
// lines set aside, as the main window, `pellum get` and the MCP server say it, also of a
// note renamed into a subfolder since.
TEST(ConsoleProgram, TheMeetingViewSaysANameSetAsideWhereverTheNoteLives) {
  test_support::AtspiDesktop desktop;
  test_support::WindowManager manager(desktop.display());
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  std::string err;
  ASSERT_FALSE(testing::write_note_with_a_name_set_aside(home, err).empty()) << err;

  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard x(desktop.display());
  const std::string console = "Pellum Console";
  ASSERT_TRUE(act_until(
      [&] {
        (void)testing::press_accessible_named(app.pid, "Later");
        (void)testing::press_accessible_id(app.pid, "app-open-console");
      },
      [&] { return testing::focus_in_window(app.pid, console, "Call with Bo"); }));
  // The meeting's row opened with Return, as a keyboard user opens it.
  const std::string said(testing::set_aside_reason);
  std::string words;
  EXPECT_TRUE(act_until(
      [&] {
        (void)testing::press_in_window(app.pid, console, "Not now");
        if (!testing::focus_in_window(app.pid, console, "Call with Bo")) return;
        if (const auto window = testing::managed_titled(manager, console); window && testing::made_active(manager, *window))
          x.chord({0xff0d});
      },
      [&] { return (words = testing::window_words(app.pid, console)).find(said) != std::string::npos; }))
      << words;
}

}  // namespace
}  // namespace orvane::desktop_app
