// The real `pellum-app-dev` under Xvfb: the main page opens the command palette through
// `cmd_toggle_palette`, the keys a user types pick "Open Meetings Folder" in it, and the
// real dispatcher hands the meetings folder to the desktop's opener (a script in PATH
// here) and keeps the action among the recent ones. The same run reads the speech
// model catalogue as the settings page does. An action that answers something keeps
// the palette open with its answer. And in the release `pellum-app` of a fresh home,
// Ctrl+K over the main window opens the palette though its global shortcut starts off,
// and a meeting its "Search transcripts…" found opens in the main window on Enter.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "atspi_window.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "window_shots.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace palette_program_test {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using testing::page_script_line;
using testing::slurp;
using testing::wait_for;
using testing::window_titled;

constexpr const char* dev_app = PELLUM_APP_DEV_BINARY;

constexpr std::string_view toggle_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
for (let i = 0; i < 300 && !(window.pellumShell && window.pellumShell.invoke); ++i) await wait(100);
const toggled = await call('cmd_toggle_palette');
const catalog = await call('cmd_speech_model_catalog');
return { toggled, catalog };
)js";

constexpr std::uint32_t control_key = 0xffe3, return_key = 0xff0d;

// The user's query typed over what the field holds, then Enter. Typed once the page
// listens (a key that reaches a page still loading is lost, and the query without its
// first words may name another action): the caller waits for that.
void type_into_focus(test_support::XcbKeyboard& x, std::string_view text) {
  x.chord({control_key, 'a'});
  for (const char ch : text) x.chord({static_cast<unsigned char>(ch)});
  x.chord({return_key});
}

void type_query(test_support::XcbKeyboard& x, xcb_window_t window, std::string_view text) {
  xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  type_into_focus(x, text);
}

// Whether the development program's palette page has read its list, as its call trace
// (PELLUM_DEV_CALL_TRACE) says on standard error: it listens for keys from then on.
bool palette_listens(int err_fd, std::string& err) {
  return testing::read_until(err_fd, err, [](const std::string& seen) {
    return seen.find("[call] palette palette_list ok") != std::string::npos;
  });
}

// The palette's own shortcut pressed until the palette is there, and again only after a
// patience that grows: a press before the shortcut was restored reaches nobody, and a
// second press while the first is still opening it closes it.
std::optional<xcb_window_t> open_by_shortcut(test_support::XcbKeyboard& client) {
  constexpr std::uint32_t shift_key = 0xffe1;
  std::optional<xcb_window_t> palette;
  testing::act_until([&] { client.chord({control_key, shift_key, 'k'}); },
                     [&] { return (palette = window_titled(client, "Pellum Palette")).has_value(); });
  return palette;
}

TEST(PaletteProgram, TheMainPageOpensThePaletteWhoseChosenActionRunsThroughTheDispatcher) {
  test_support::Xvfb x;
  test_support::DbusSession bus;
  AppHome home;
  fs::create_directories(home.meetings());
  fs::create_directories(home.data());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const fs::path opened = home.root() / "opened";
  test_support::write_script(home.root() / "bin" / "xdg-open", "printf '%s\\n' \"$1\" >> '" + opened.string() + "'");
  const fs::path script = home.root() / "page-script.js";
  std::ofstream(script) << testing::page_call_prelude << toggle_script;

  auto app = home.start(dev_app, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                         {"PELLUM_DEV_PAGE_SCRIPT", script.string()},
                         {"PELLUM_DEV_CALL_TRACE", "1"},
                         {"PATH", (home.root() / "bin").string() + ":/usr/bin:/bin"}});
  ASSERT_GT(app.pid, 0);
  std::string err;
  const auto line = page_script_line(app.err, err, std::chrono::seconds(120));
  ASSERT_TRUE(line) << err;
  const auto report = nlohmann::json::parse(*line, nullptr, false);
  EXPECT_EQ(report["toggled"], nlohmann::json({{"answer", nullptr}})) << *line;
  EXPECT_EQ(report["catalog"]["answer"]["models"].size(), 4u) << *line;
  EXPECT_EQ(report["catalog"]["answer"]["selected"], "small") << *line;

  test_support::XcbKeyboard client(x.display());
  std::optional<xcb_window_t> palette;
  ASSERT_TRUE(wait_for([&] { return (palette = window_titled(client, "Pellum Palette")).has_value(); })) << err;
  ASSERT_TRUE(palette_listens(app.err, err)) << err;
  const auto ran = [&] { return !slurp(opened).empty(); };
  type_query(client, *palette, "meetings folder");
  EXPECT_TRUE(wait_for(ran)) << err;
  EXPECT_EQ(slurp(opened), home.meetings().string() + "\n");
  // The action ran through palette_execute: it is the recent one, and the page closed
  // the palette after it.
  EXPECT_TRUE(
      wait_for([&] { return slurp(home.data() / "palette.json").find("open-meetings-folder") != std::string::npos; },
               std::chrono::seconds(90)))
      << slurp(opened) << slurp(home.data() / "palette.json") << err;
  EXPECT_TRUE(wait_for([&] { return !window_titled(client, "Pellum Palette"); }));

  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  EXPECT_EQ(outcome.code(), 0) << err << outcome.err;
}

// The palette's own shortcut, on by default: Ctrl+Shift+K anywhere opens it, and an
// action chosen there runs through the dispatcher.
TEST(PaletteProgram, ItsShortcutOpensThePaletteWhoseChosenActionRuns) {
  test_support::Xvfb x;
  test_support::DbusSession bus;
  AppHome home;
  fs::create_directories(home.meetings());
  fs::create_directories(home.data());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const fs::path opened = home.root() / "opened";
  test_support::write_script(home.root() / "bin" / "xdg-open", "printf '%s\\n' \"$1\" >> '" + opened.string() + "'");
  auto app = home.start(dev_app, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                         {"PELLUM_DEV_CALL_TRACE", "1"},
                         {"PATH", (home.root() / "bin").string() + ":/usr/bin:/bin"}});
  ASSERT_GT(app.pid, 0);
  test_support::XcbKeyboard client(x.display());
  const std::optional<xcb_window_t> palette = open_by_shortcut(client);
  ASSERT_TRUE(palette);
  std::string err;
  ASSERT_TRUE(palette_listens(app.err, err)) << err;
  const auto ran = [&] { return !slurp(opened).empty(); };
  type_query(client, *palette, "meetings folder");
  EXPECT_TRUE(wait_for(ran)) << err;
  EXPECT_EQ(slurp(opened), home.meetings().string() + "\n");
  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  EXPECT_EQ(outcome.code(), 0) << outcome.err;
}

TEST(PaletteProgram, CtrlKOverTheMainWindowOfAFreshHomeOpensThePalette) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  AppHome home;  // no settings file: the program's first run
  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard x(desktop.display());
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(wait_for([&] { return (main = testing::window_sized(x, 1040, 780)).has_value(); }, std::chrono::seconds(90)));

  // The welcome put off, then Ctrl+K until the palette is there; once it is, no more
  // presses (a second one closes it), and none while a busy machine still opens it.
  std::optional<xcb_window_t> palette;
  ASSERT_TRUE(testing::act_until(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
        x.chord({0xffe3, 'k'});
      },
      [&] { return (palette = testing::window_sized(x, 640, 420)).has_value(); }));
}

// An action that answers something to read keeps the palette open with its answer:
// "Find recent decisions" runs through the dispatcher (it becomes the recent action) and
// the palette stays on screen showing what it found, until Escape goes back to the list
// and a second Escape closes it.
TEST(PaletteProgram, AnActionsAnswerStaysShownInThePalette) {
  test_support::Xvfb x;
  test_support::DbusSession bus;
  AppHome home;
  fs::create_directories(home.meetings());
  fs::create_directories(home.data());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  auto app = home.start(dev_app, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                         {"PELLUM_DEV_CALL_TRACE", "1"}});
  ASSERT_GT(app.pid, 0);
  test_support::XcbKeyboard client(x.display());
  constexpr std::uint32_t escape_key = 0xff1b;
  const std::optional<xcb_window_t> palette = open_by_shortcut(client);
  ASSERT_TRUE(palette);
  std::string err;
  ASSERT_TRUE(palette_listens(app.err, err)) << err;
  const auto ran = [&] { return slurp(home.data() / "palette.json").find("find-recent-decisions") != std::string::npos; };
  type_query(client, *palette, "recent decisions");
  ASSERT_TRUE(wait_for(ran)) << slurp(home.data() / "palette.json") << err;
  // Dropped, the answer went with the palette at once; shown, the palette stays.
  EXPECT_FALSE(wait_for([&] { return !window_titled(client, "Pellum Palette"); }, std::chrono::seconds(4)))
      << "the palette closed over its answer";
  if (const auto shown = window_titled(client, "Pellum Palette")) {
    if (const auto shot = testing::shoot(client, *shown)) {
      EXPECT_TRUE(testing::shows_a_page(*shot));
      testing::keep_png(*shot, fs::path(PELLUM_UI_ROUTES_DIR) / "palette-answer.png");
    }
    xcb_set_input_focus(client.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *shown, XCB_CURRENT_TIME);
    client.chord({escape_key});
    EXPECT_FALSE(wait_for([&] { return !window_titled(client, "Pellum Palette"); }, std::chrono::seconds(2)))
        << "the first Escape goes back to the list";
    client.chord({escape_key});
    EXPECT_TRUE(wait_for([&] { return !window_titled(client, "Pellum Palette"); }));
  }
  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  EXPECT_EQ(outcome.code(), 0) << outcome.err;
}

// "Search transcripts…", its query, Enter on the meeting found: the meeting opens in
// Pellum's main window, never in the system's opener; the answer read its snippet as
// text. The keys go to the palette as a user types them.
TEST(PaletteProgram, AMeetingASearchFoundOpensInTheMainWindow) {
  test_support::AtspiDesktop desktop;
  // Under a window manager, as a user's desktop runs it: it gives the windows the keyboard.
  test_support::WindowManager manager(desktop.display());
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  std::ofstream(home.meetings() / "migration.md")
      << "---\ntitle: \"Migration review\"\ntype: meeting\ndate: 2026-03-05T09:00:00Z\nstatus: complete\n---\n\n"
         "## Summary\n\n### Migration guide timing\n\n- The **zeppelin** guide ships in May\n\n"
         "## Transcript\n\n[0:01] Ana: the zeppelin guide ships in May\n";
  const fs::path opened = home.root() / "opened";
  test_support::write_script(home.root() / "bin" / "xdg-open", "printf '%s\\n' \"$1\" >> '" + opened.string() + "'");
  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PATH", (home.root() / "bin").string() + ":/usr/bin:/bin"}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard client(desktop.display());
  constexpr std::uint32_t shift_key = 0xffe1;
  ASSERT_TRUE(
      wait_for([&] { return manager.shown_window_of(app.pid, 1040, 780).has_value(); }, std::chrono::seconds(90)));

  // The palette, then the action and its query until the answer shows the meeting.
  std::string words;
  const auto answered = [&] {
    words = testing::accessible_words(app.pid);
    // The heading is drawn in capitals, and read so.
    return words.find("SEARCH RESULTS") != std::string::npos && words.find("zeppelin guide ships") != std::string::npos;
  };
  // Each key typed once the palette's field has the keyboard, its words read back: keys
  // that reach a page still loading are lost.
  std::optional<xcb_window_t> palette;
  ASSERT_TRUE(testing::act_until(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        if (!testing::managed_titled(manager, "Pellum Palette")) client.chord({control_key, shift_key, 'k'});
      },
      [&] { return (palette = testing::managed_titled(manager, "Pellum Palette")).has_value(); }));
  const auto field_holds = [&](const std::string& text) {
    const auto field = testing::focused_field_in(app.pid, "Pellum Palette");
    return field && field->text == text;
  };
  // Typed, read back whole, then Enter.
  const auto enter = [&](const std::string& text) {
    for (const char ch : text) client.chord({static_cast<unsigned char>(ch)});
    if (!wait_for([&] { return field_holds(text); })) return false;
    client.chord({return_key});
    return true;
  };
  ASSERT_TRUE(wait_for([&] { return testing::made_active(manager, *palette) && field_holds(""); }))
      << testing::words_in(app.pid, "Pellum Palette");
  ASSERT_TRUE(enter("search transcripts")) << testing::words_in(app.pid, "Pellum Palette");
  // The action chosen, its emptied field waits for the query.
  const auto asks_for_the_query = [&] {
    return field_holds("") &&
           testing::words_in(app.pid, "Pellum Palette").find("press Enter to run") != std::string::npos;
  };
  ASSERT_TRUE(wait_for(asks_for_the_query)) << testing::words_in(app.pid, "Pellum Palette");
  ASSERT_TRUE(enter("zeppelin")) << testing::words_in(app.pid, "Pellum Palette");
  ASSERT_TRUE(wait_for(answered)) << words;
  EXPECT_EQ(words.find("**zeppelin**"), std::string::npos) << words;
  EXPECT_EQ(words.find("### "), std::string::npos) << words;

  // Enter on the meeting: the palette goes and the main window shows the meeting.
  if (const auto shown = testing::managed_titled(manager, "Pellum Palette");
      shown && testing::made_active(manager, *shown))
    client.chord({return_key});
  std::string title;
  EXPECT_TRUE(wait_for(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        return (title = testing::words_of_id(app.pid, "meeting-title")).find("Migration review") != std::string::npos;
      },
      std::chrono::seconds(90)))
      << title << testing::accessible_words(app.pid);
  EXPECT_TRUE(wait_for([&] { return !testing::managed_titled(manager, "Pellum Palette"); }));
  EXPECT_EQ(slurp(opened), "") << "the meeting went to the system's opener";
}

}  // namespace
}  // namespace palette_program_test
}  // namespace orvane::desktop_app
