// The real `pellum-app-dev` runs a dictation started from its main window's page: the
// page hears every phase, the real shell shows the overlay, and the session runs the core
// engine on the random-weight model over a private sound server until its pause ends it.
// Whatever the model heard, the session ends in a phase the overlay shows and leaves its
// record in the history. And the release `pellum-app` under a window manager, its
// dictation shortcut tapped over another program (XTest, as a keyboard types): its main
// window steps aside and comes back where it stood once the dictation is over, leaving
// that program the keyboard; tapped in a field of one of its own windows (the Library's
// search, the note window's editor, the console's shortcut practice and Recall question),
// the words are typed there and that field has the keyboard again. Under Xvfb with a
// session bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "atspi_window.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/test_support/notification_service.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "orvane/test_support/xvfb.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace {

using testing::AppHome;
using namespace std::chrono_literals;

// Runs in pellum.html after the prelude's `call`.
constexpr std::string_view dictation_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const phases = [];
const overlays = [];
await window.pellumShell.listen('dictation:state', (e) => phases.push(e.payload));
await window.pellumShell.listen('dictation:overlay', (e) => overlays.push(e.payload));
const started = await call('cmd_start_dictation', {});
const again = await call('cmd_start_dictation', {});
const ends = ['typed', 'pasted', 'copied', 'blocked', 'error', 'recoverable', 'cancelled', 'yielded',
              'model-missing'];
// By the clock: the main window is hidden while the text goes elsewhere, and a hidden
// page's timers may be slowed.
const until = Date.now() + 60000;
while (Date.now() < until && !ends.includes(phases[phases.length - 1])) await wait(100);
return { started, again, phases, revisions: overlays.map((o) => o.revision) };
)js";

// Before the start: the page waits until another program took the keyboard, as it has
// when the user presses the dictation key while typing elsewhere.
constexpr std::string_view wait_for_another_program = R"js(
const away = Date.now() + 30000;
while (document.hasFocus() && Date.now() < away) await new Promise((done) => setTimeout(done, 100));
)js";

// pellum-app-dev on `display` with the page script and the private sound server.
AppHome::Running start_program(const AppHome& home, std::string_view script, const std::string& display,
                               const test_support::PulseServer& pulse,
                               std::map<std::string, std::optional<std::string>> env = {}) {
  const auto path = home.root() / "dictation.js";
  std::ofstream(path) << testing::page_call_prelude << script;
  env["DISPLAY"] = display;
  env["XDG_RUNTIME_DIR"] = home.runtime_dir().string();
  env["PULSE_SERVER"] = pulse.server();
  env["PELLUM_DEV_PAGE_SCRIPT"] = path.string();
  return home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"}, env);
}

// The page's report once the program has ended (null without one); `err` gains the rest
// of what the program wrote.
nlohmann::json end_program(AppHome::Running& app, const std::optional<std::string>& line, std::string& err) {
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  if (!line) return nullptr;
  auto report = nlohmann::json::parse(*line, nullptr, false);
  return report.is_object() ? report : nullptr;
}

TEST(DictationProgram, AStartFromTheMainWindowRunsASessionToItsEnd) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  // The clipboard destination: this desktop has no accessibility bus to insert through.
  ASSERT_TRUE(home.use_test_transcription(
      "[dictation]\nmodel = \"test\"\nsilence_timeout_ms = 1000\ndestination = \"clipboard\"\n"));
  auto app = start_program(home, dictation_script, x.display(), pulse);
  ASSERT_GT(app.pid, 0);
  // Speech into the microphone, again and again until the page has its answer: the
  // session ends on the pause after it.
  const auto speech = pulse.speech_file("Please send the report to the team on Monday.", "speech");
  std::unique_ptr<test_support::BackgroundProgram> playing;
  std::string err;
  std::optional<std::string> line;
  // Played again only after a patience that grows: on a busy machine the page is still
  // working on the last one.
  for (auto patience = 10s; !line && patience <= 160s; patience *= 2) {
    playing = pulse.play(speech, "micsink");
    line = testing::page_script_line(app.err, err, patience);
  }
  const auto r = end_program(app, line, err);
  ASSERT_TRUE(r.is_object()) << line.value_or("no report") << err;
  EXPECT_EQ(r["started"].value("answer", ""), "Dictation started") << r.dump() << err;
  // A refusal crosses as its JSON text.
  EXPECT_EQ(r["again"].value("error", ""), "\"Dictation is already in progress.\"") << r.dump();

  const auto phases = r["phases"].get<std::vector<std::string>>();
  ASSERT_FALSE(phases.empty()) << r.dump() << err;
  EXPECT_EQ(phases.front(), "starting");
  EXPECT_NE(std::find(phases.begin(), phases.end(), "listening"), phases.end()) << r.dump();
  const std::vector<std::string> ends{"copied", "error", "recoverable", "cancelled"};
  EXPECT_NE(std::find(ends.begin(), ends.end(), phases.back()), ends.end()) << r.dump() << err;
  const auto revisions = r["revisions"].get<std::vector<std::uint64_t>>();
  EXPECT_EQ(revisions.size(), phases.size());
  EXPECT_TRUE(std::is_sorted(revisions.begin(), revisions.end()));
  // The real shell built the overlay.
  EXPECT_NE(err.find("[dictation] overlay shown"), std::string::npos) << err;
  // What the session left in the history says the same: a copy, or audio kept to
  // reprocess when the model heard nothing.
  const auto history = nlohmann::json::parse(testing::slurp(home.data() / "dictation-history.json"), nullptr, false);
  ASSERT_TRUE(history.is_array() && history.size() == 1) << history.dump() << err;
  const std::string outcome = history[0]["insertion"].value("outcome", "");
  if (phases.back() == "copied") {
    EXPECT_EQ(outcome, "copied");
  }
  if (phases.back() == "recoverable") {
    EXPECT_EQ(outcome, "recoverable");
    // Named relative to the data directory that keeps it.
    const std::filesystem::path audio = history[0].value("recoveryAudioPath", "");
    EXPECT_TRUE(audio.is_relative() && std::filesystem::exists(home.data() / audio)) << history.dump();
  }
}

// The text reaches another program: the fixture's entry had the focus when the page
// started the dictation, and the words the model heard stand in it after the words
// already there, written through the accessibility bus and read back.
TEST(DictationProgram, TheTextLandsInTheFieldThatHadTheFocus) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  test_support::TextApp fixture{ATSPI_TEXT_APP};
  fixture.must("text entry Dear team,");
  fixture.must("focus entry");
  fixture.must("select entry 10 10");
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription("[dictation]\nmodel = \"test\"\nsilence_timeout_ms = 1000\n", 2));
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  auto app = start_program(home, std::string(wait_for_another_program) + std::string(dictation_script),
                           desktop.display(), pulse, {{"DBUS_SESSION_BUS_ADDRESS", std::string(bus)}});
  ASSERT_GT(app.pid, 0);
  // Spoken once the microphone listens, so that the pause after it ends the dictation.
  const auto speech = pulse.speech_file("We will ship the export fix on Friday.", "speech");
  const auto listening = [&] {
    return testing::slurp(home.data() / "dictation-startup-debug.jsonl").find("\"listening_emitted\"") !=
           std::string::npos;
  };
  std::string err;
  std::optional<std::string> line;
  // The program's window takes the keyboard when it opens; the fixture takes it back
  // until the dictation has read its target.
  const auto captured = [&] {
    return testing::slurp(home.data() / "dictation-focus-debug.jsonl").find("session_start_target_captured") !=
           std::string::npos;
  };
  for (int i = 0; i < 120 && !line && !captured(); ++i) {
    fixture.must("focus entry");
    line = testing::page_script_line(app.err, err, 1s);
  }
  for (int i = 0; i < 120 && !line && !listening(); ++i) line = testing::page_script_line(app.err, err, 1s);
  std::unique_ptr<test_support::BackgroundProgram> playing;
  if (!line) {
    playing = pulse.play(speech, "micsink");
    line = testing::page_script_line(app.err, err, 120s);
  }
  const auto r = end_program(app, line, err);
  ASSERT_TRUE(r.is_object()) << line.value_or("no report") << err;
  EXPECT_EQ(r["started"].value("answer", ""), "Dictation started") << r.dump() << err;
  const auto phases = r["phases"].get<std::vector<std::string>>();
  ASSERT_FALSE(phases.empty()) << r.dump() << err;
  EXPECT_EQ(phases.back(), "typed") << r.dump() << err;
  EXPECT_NE(std::find(phases.begin(), phases.end(), "inserting"), phases.end()) << r.dump();
  EXPECT_NE(err.find("[dictation] overlay shown"), std::string::npos) << err;

  const auto history = nlohmann::json::parse(testing::slurp(home.data() / "dictation-history.json"), nullptr, false);
  ASSERT_TRUE(history.is_array() && history.size() == 1) << history.dump() << err;
  const auto& record = history[0];
  EXPECT_EQ(record["insertion"].value("outcome", ""), "typed") << record.dump();
  EXPECT_EQ(record["insertion"].value("method", ""), "native_ax") << record.dump();
  EXPECT_TRUE(record["insertion"].value("verified", false)) << record.dump();
  const std::string text = record.value("cleanedText", "");
  ASSERT_FALSE(text.empty()) << record.dump();
  EXPECT_EQ(fixture.text_of("entry"), "Dear team," + text) << record.dump();
  EXPECT_EQ(fixture.text_of("other"), "");
  // Typed and proven: its audio is no longer kept.
  EXPECT_TRUE(record["recoveryAudioPath"].is_null()) << record.dump();
}

// The dictation settings of the tapped tests: the shortcut Ctrl+Alt+Space in toggle mode
// (a tap starts a dictation, the next one ends it).
constexpr std::string_view tapped_dictation =
    "[dictation]\nmodel = \"test\"\nsilence_timeout_ms = 1000\nshortcut_enabled = true\n"
    "shortcut = \"CmdOrCtrl+Alt+Space\"\nactivation_mode = \"toggle\"\n";

// The release program on the accessibility desktop with the private sound server.
AppHome::Running start_release(const AppHome& home, const test_support::AtspiDesktop& desktop,
                               const test_support::PulseServer& pulse) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return home.start(PELLUM_APP_BINARY, {"pellum-app"},
                    {{"DISPLAY", desktop.display()},
                     {"DBUS_SESSION_BUS_ADDRESS", bus != nullptr ? std::optional<std::string>(bus) : std::nullopt},
                     {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                     {"PULSE_SERVER", pulse.server()}});
}

// Held down a moment, as a finger taps: the dictation starts while the key is down, and
// the key's grab then holds the keyboard. A slower finger keeps it down until `let_go`
// says so, 3 s at most.
void tap_shortcut(test_support::XcbKeyboard& keyboard, const std::function<bool()>& let_go = {}) {
  constexpr xcb_keycode_t control = 37, alt = 64, space = 65;
  for (const xcb_keycode_t key : {control, alt, space}) keyboard.key(key, true);
  std::this_thread::sleep_for(300ms);
  for (const auto until = std::chrono::steady_clock::now() + 3s;
       let_go && !let_go() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  for (const xcb_keycode_t key : {space, alt, control}) keyboard.key(key, false);
}

// How many times the log `file` holds `step`: one program runs several dictations.
std::size_t logged_times(const AppHome& home, std::string_view step,
                         std::string_view file = "dictation-focus-debug.jsonl") {
  const std::string log = testing::slurp(home.data() / file);
  std::size_t times = 0;
  for (std::size_t at = log.find(step); at != std::string::npos; at = log.find(step, at + step.size())) ++times;
  return times;
}

nlohmann::json history_of(const AppHome& home) {
  auto history = nlohmann::json::parse(testing::slurp(home.data() / "dictation-history.json"), nullptr, false);
  return history.is_array() ? history : nlohmann::json::array();
}
std::size_t dictations_in(const AppHome& home) { return history_of(home).size(); }
// The words the newest dictation delivered.
std::string last_dictation(const AppHome& home) {
  const auto history = history_of(home);
  return history.empty() ? std::string() : history[0].value("cleanedText", "");
}

// Taps until the dictation after the `done` ones starts, `before` each tap putting its
// target in front (a tap before the shortcut was grabbed reaches that target); true once
// it listens. A tap is the switch that also ends a dictation: the next one comes only
// after a patience that grows, never over a start a busy machine is still making.
bool start_by_tap(const AppHome& home, test_support::XcbKeyboard& keyboard, const std::function<void()>& before,
                  std::size_t done = 0) {
  const bool started = testing::act_until(
      [&] {
        before();
        tap_shortcut(keyboard);
      },
      [&] { return logged_times(home, "session_start_target_captured") > done; });
  return started && testing::wait_for([&] {
           return logged_times(home, "\"listening_emitted\"", "dictation-startup-debug.jsonl") > done;
         });
}

// Speech into the microphone, then the tap that ends the dictation; true once its record
// joined the `done` ones in the history. `watch` runs at each look until then. With
// `slow`, the key that ends it stays down until the dictation is delivered (or a while),
// as a user's finger lingers: whatever the words' delivery needs waits for it.
bool speak_and_end(const AppHome& home, test_support::XcbKeyboard& keyboard, const test_support::PulseServer& pulse,
                   std::size_t done = 0, const std::function<void()>& watch = [] {}, bool slow = false) {
  const auto speech = pulse.speech_file("We will ship the export fix on Friday.", "speech");
  pulse.play(speech, "micsink")->wait();
  tap_shortcut(keyboard, [&] { return !slow || dictations_in(home) > done; });
  return testing::wait_for([&] {
    watch();
    return dictations_in(home) > done;
  });
}

// Whether `now` holds `before`, then the dictated words, then `after`: the words spaced
// from a word that ends right before them and never doubling a space there, and one
// space after them, where the next key goes. `words` gets what stands between.
bool spaced_between(const std::string& now, const std::string& before, const std::string& after, std::string& words) {
  if (now.size() < before.size() + after.size() || !now.starts_with(before) || !now.ends_with(after)) return false;
  words = now.substr(before.size(), now.size() - before.size() - after.size());
  if (words.size() < 2 || words.back() != ' ' || words[words.size() - 2] == ' ') return false;
  const bool after_a_word = !before.empty() && before.back() != ' ';
  return after_a_word ? words[0] == ' ' && words[1] != ' ' : words[0] != ' ';
}

// The newest dictation's record, the focus steps and the start's, for a failure's
// message: a rare failure tells its cause in the one run it came in.
std::string what_the_dictation_did(const AppHome& home) {
  const auto history = history_of(home);
  return "newest dictation: " + (history.empty() ? std::string("none") : history[0].dump()) + "\nfocus steps:\n" +
         testing::slurp(home.data() / "dictation-focus-debug.jsonl") + "start steps:\n" +
         testing::slurp(home.data() / "dictation-startup-debug.jsonl");
}

// The dictation shortcut tapped while another program's field has the keyboard, under a
// window manager, which decides who has it: the main window is out of the way while the
// text goes there and afterwards is mapped again where it stood, under that program's
// window and without taking the keyboard: the manager keeps that program's window the
// active one, and the words stand in the field spaced against the words around the
// caret, as in Pellum's own fields: amid "abc def" in a one-line entry as in a
// multi-line view, and right after the word of "abc"; the next key the user types
// lands right after them. Also when the tap that ends the dictation lingers while the
// words are ready: its key's grab holds the keyboard until it comes up.
TEST(DictationProgram, ADictationIntoAnotherProgramLeavesItTheKeyboardWithTheCaretAfterTheWords) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  test_support::WindowManager openbox(desktop.display());
  test_support::TextApp editor{ATSPI_TEXT_APP};
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription(std::string(tapped_dictation), 2));
  auto app = start_release(home, desktop, pulse);
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard keyboard(desktop.display());
  const auto main_window = [&] { return openbox.shown_window_of(app.pid, 1040, 780); };
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(testing::wait_for([&] { return (main = main_window()).has_value(); }, 90s));
  const auto stood = openbox.place_of(*main);
  ASSERT_TRUE(stood);

  const auto editor_window = [&] { return testing::managed_titled(openbox, "Fixture notes"); };
  // The editor answers its focus before the manager acts on it; a tap waits until the
  // manager put the editor in front, as a user sees it there before pressing.
  const auto put_in_front = [&](const std::string& field) {
    editor.must("focus " + field);
    if (const auto window = editor_window()) (void)testing::made_active(openbox, *window);
  };

  // The field, its words and the caret's place among them, and whether the tap that
  // ends the dictation lingers.
  struct Around {
    std::string field;
    std::string typed;
    int caret = 0;
    bool slow = false;
  };
  for (const Around& around :
       {Around{"entry", "abc def", 4}, Around{"view", "abc def", 4, true}, Around{"entry", "abc", 3}}) {
    SCOPED_TRACE(around.field + " holding \"" + around.typed + "\"" + (around.slow ? ", ended by a slow tap" : ""));
    const std::string& field = around.field;
    const std::size_t dictations = dictations_in(home);
    editor.must("text " + field + " " + around.typed);
    editor.must("select " + field + " " + std::to_string(around.caret) + " " + std::to_string(around.caret));
    ASSERT_TRUE(start_by_tap(home, keyboard, [&] { put_in_front(field); }, dictations))
        << "no tap started a dictation\n" << what_the_dictation_did(home);
    EXPECT_FALSE(main_window().has_value()) << "the main window stayed in the way\n" << what_the_dictation_did(home);
    // From the tap that ends it until a moment after the main window is back, read as
    // often as the manager answers: the main window never stands above the editor.
    const auto main_above_editor = [&] {
      const auto shown = main_window();
      const auto target = editor_window();
      if (!shown || !target) return false;
      const auto order = openbox.stacking();
      const auto at = [&](xcb_window_t w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
      return at(*shown) > at(*target);
    };
    bool stood_above = false;
    ASSERT_TRUE(speak_and_end(
        home, keyboard, pulse, dictations, [&] { stood_above = stood_above || main_above_editor(); }, around.slow))
        << "the dictation never reached the history\n" << what_the_dictation_did(home);
    ASSERT_TRUE(testing::wait_for([&] {
      stood_above = stood_above || main_above_editor();
      return logged_times(home, "main_window_restored") > dictations;
    })) << "the main window was never restored\n" << what_the_dictation_did(home);
    for (const auto until = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < until;)
      stood_above = stood_above || main_above_editor();
    EXPECT_FALSE(stood_above) << "the main window came back above the program dictated into\n"
                              << what_the_dictation_did(home);
    EXPECT_TRUE(testing::wait_for([&] { return (main = main_window()).has_value() && openbox.place_of(*main) == stood; },
                                  90s))
        << "the main window was not given back where it stood\n" << what_the_dictation_did(home);

    const auto active = openbox.active_window();
    EXPECT_TRUE(active && openbox.pid_of(*active) == editor.pid())
        << "the main window took the keyboard\n" << what_the_dictation_did(home);
    // The words stand where the caret stood, as the history says they went, spaced as
    // the dictation's writing style spaces them; the next key goes right after them.
    const std::string text = last_dictation(home);
    ASSERT_FALSE(text.empty()) << what_the_dictation_did(home);
    const std::string before = around.typed.substr(0, static_cast<std::size_t>(around.caret));
    const std::string after = around.typed.substr(static_cast<std::size_t>(around.caret));
    const std::string written = editor.text_of(field);
    std::string words;
    ASSERT_TRUE(spaced_between(written, before, after, words) && words.find(base::text::trim_white_space(text)) !=
                                                                      std::string::npos)
        << "the field holds \"" << written << "\"\n" << what_the_dictation_did(home);
    keyboard.chord({'z'});
    const std::string typed = before + words + "z" + after;
    std::string now;
    EXPECT_TRUE(testing::wait_for([&] { return (now = editor.text_of(field)) == typed; }, 90s))
        << "the key typed after the dictation made \"" << now << "\"\n" << what_the_dictation_did(home);
  }
}

// What a user has at hand to reach one of Pellum's own windows: the release program
// under the window manager, the keyboard and the main window.
struct OwnDesk {
  int pid = 0;
  test_support::WindowManager& openbox;
  test_support::XcbKeyboard& keyboard;
  xcb_window_t main = XCB_NONE;
};

// One of Pellum's own fields: the window it stands in (its title and size), the name an
// assistive technology reads it by, and what a user does from the main window to bring
// it up, done again while the field is not there yet.
struct OwnField {
  std::string row;
  std::string window;
  int width = 0;
  int height = 0;
  std::string field;
  std::function<void(OwnDesk&)> open;
  // Recall's chat is offered only with a local model that answers.
  bool local_model = false;
};

// Whether the window shows an editable node named `name`.
bool shows_field(int pid, const std::string& title, const std::string& name) {
  bool shown = false;
  testing::walk_window(pid, title, [&](AtspiAccessible* node) {
    if (!testing::has_name(node, name)) return false;
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    shown = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_EDITABLE) &&
            atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states != nullptr) g_object_unref(states);
    return shown;
  });
  return shown;
}

// The welcome put off, then `keys` pressed over the main window.
void keys_over_main(OwnDesk& desk, const std::vector<std::uint32_t>& keys) {
  (void)testing::press_named_in(desk.pid, "Pellum", "Later");
  desk.openbox.activate(desk.main);
  desk.keyboard.chord(keys);
}

// File › Open Console, then `name` pressed in the console, the Coach's first-run card that
// covers it in a new home put off first.
void press_in_console(OwnDesk& desk, const std::string& name) {
  (void)testing::press_accessible_id(desk.pid, "app-open-console");
  (void)testing::press_named_in(desk.pid, "Pellum Console", "Not now");
  (void)testing::press_named_in(desk.pid, "Pellum Console", name);
}

const std::vector<OwnField> own_fields = {
    {"LibrarySearch", "Pellum", 1040, 780, "Search meetings and transcripts",
     [](OwnDesk& desk) { keys_over_main(desk, {0xffe3, '2'}); }},
    // Ctrl+N opens the note window on a new note, its editor focused.
    {"NoteEditor", "Pellum · Note", 360, 440, "Write what matters. Pellum writes the rest.",
     [](OwnDesk& desk) { keys_over_main(desk, {0xffe3, 'n'}); }},
    // The Dictation chip opens Settings on dictation; the practice field is in a fold,
    // whose summary of the same name toggles it.
    {"ShortcutPractice", "Pellum Console", 1180, 800, "Try your shortcut here",
     [](OwnDesk& desk) {
       press_in_console(desk, "Dictation");
       if (!shows_field(desk.pid, "Pellum Console", "Try your shortcut here"))
         (void)testing::press_named_in(desk.pid, "Pellum Console", "Try your shortcut here");
     }},
    // The Recall chip toggles the chat: pressed only while its field is not there.
    {"RecallQuestion", "Pellum Console", 1180, 800, "Ask about this meeting…",
     [](OwnDesk& desk) {
       if (!shows_field(desk.pid, "Pellum Console", "Ask about this meeting…")) press_in_console(desk, "Recall");
     },
     true},
};

void PrintTo(const OwnField& own, std::ostream* out) { *out << own.row; }

class OwnFieldDictation : public ::testing::TestWithParam<OwnField> {};

// The dictation shortcut tapped in a field of one of Pellum's own windows, under a window
// manager: the text is typed into that field, not left on the clipboard, spaced against
// the words around the caret as in another program's field (amid "abc def" and at the
// end of "abc "), and once it is in, that window is the active one again and the field
// has its keyboard focus, its caret after the words.
TEST_P(OwnFieldDictation, TypesTheWordsThereSpacedAndLeavesTheFieldFocused) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  const OwnField& own = GetParam();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  test_support::WindowManager openbox(desktop.display());
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  test_support::LoopbackServer model;
  // A new note opens blank with its Record, as in a first-run home: the settings' default
  // records into the note as it opens, and a recording refuses every dictation.
  // The Coach's introduction, which a new home's console shows a moment after it opens,
  // already seen: it would take the console's keyboard from under a dictation.
  std::string settings =
      std::string(tapped_dictation) + "[ui]\nnew_note_records = false\n[copilot]\nonboarding_seen = true\n";
  if (own.local_model) {
    model.start();
    settings += "[summarization]\nengine = \"ollama\"\nollama_url = \"" + model.url() + "\"\n";
  }
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription(settings, 2));
  auto app = start_release(home, desktop, pulse);
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard keyboard(desktop.display());
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(testing::wait_for([&] { return (main = openbox.shown_window_of(app.pid, 1040, 780)).has_value(); }, 90s));
  OwnDesk desk{app.pid, openbox, keyboard, *main};
  const auto window = [&] { return openbox.shown_window_of(app.pid, own.width, own.height); };
  // The field's window in front, as a click on it makes it the active one.
  const auto in_front = [&] {
    if (const auto shown = window()) openbox.activate(*shown);
  };
  // The field focused as a click focuses it.
  const auto focused = [&] {
    in_front();
    return testing::focus_named_in(app.pid, own.window, own.field) &&
           testing::focused_field_in(app.pid, own.window).value_or(testing::FocusedField{}).name == own.field;
  };
  ASSERT_TRUE(testing::act_until(
      [&] {
        if (!focused()) own.open(desk);
      },
      focused))
      << testing::words_in(app.pid, own.window);

  // The field's words as typed, the caret `back` characters from their end.
  struct Around {
    std::string typed;
    int back = 0;
  };
  constexpr std::uint32_t control = 0xffe3, backspace = 0xff08, left = 0xff51;
  const auto field_now = [&] { return testing::focused_field_in(app.pid, own.window).value_or(testing::FocusedField{}); };
  std::size_t done = 0;
  for (const Around& around : {Around{"abc def", 3}, Around{"abc ", 0}}) {
    SCOPED_TRACE(around.typed);
    keyboard.chord({control, 'a'});
    keyboard.chord({backspace});
    for (const char c : around.typed) keyboard.chord({static_cast<std::uint32_t>(c)});
    for (int i = 0; i < around.back; ++i) keyboard.chord({left});
    // The caret too: a dictation that began while the arrows still moved it finds the
    // cursor changed when it types, and rightly leaves the words on the clipboard.
    const int caret = static_cast<int>(around.typed.size()) - around.back;
    ASSERT_TRUE(testing::wait_for([&] {
      const auto field = field_now();
      return field.text == around.typed && field.caret == caret;
    }, 90s)) << field_now().text << " (caret " << field_now().caret << ")";
    ASSERT_TRUE(start_by_tap(home, keyboard, in_front, done)) << "no tap started a dictation";
    ASSERT_TRUE(speak_and_end(home, keyboard, pulse, done));
    ++done;
    const auto history = history_of(home);
    ASSERT_EQ(history.size(), done);
    EXPECT_NE(history[0]["insertion"].value("outcome", ""), "copied")
        << history.dump() << "\n" << testing::slurp(home.data() / "dictation-focus-debug.jsonl");
    ASSERT_FALSE(last_dictation(home).empty());
    // Between "abc " and what followed the caret stand the words and one space, and the
    // next key lands right after that space.
    const std::string before = around.typed.substr(0, around.typed.size() - around.back);
    const std::string after = around.typed.substr(around.typed.size() - around.back);
    testing::FocusedField now;
    const auto spaced = [&] {
      now = field_now();
      std::string words;
      return now.name == own.field && spaced_between(now.text, before, after, words);
    };
    EXPECT_TRUE(testing::wait_for(spaced, 90s))
        << "the focus is on \"" << now.name << "\", holding \"" << now.text << "\"";
    const auto active = openbox.active_window();
    EXPECT_TRUE(active && active == window()) << "the keyboard went to another window";
    const std::string written = now.text;
    keyboard.chord({'z'});
    const std::string typed = written.substr(0, written.size() - after.size()) + "z" + after;
    EXPECT_TRUE(testing::wait_for([&] { return field_now().text == typed; }, 90s))
        << "the key typed after the dictation made \"" << field_now().text << "\"";
  }
}

INSTANTIATE_TEST_SUITE_P(DictationProgram, OwnFieldDictation, ::testing::ValuesIn(own_fields),
                         [](const auto& info) { return info.param.row; });

// The release program under openbox, a notification service on its bus: while the tray's
// recording runs, the dictation key is held two seconds, its press repeated by the X
// server. The refusal is one notice, and it goes once the recording is stopped.
TEST(DictationProgram, TheKeyHeldWhileItsStartIsRefusedIsOneNoticeThatGoesWithItsCause) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  test_support::WindowManager openbox(desktop.display());
  test_support::NotificationService notices;
  ASSERT_TRUE(notices.owned());
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription(
      "[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n" + std::string(tapped_dictation), 0,
      64));
  auto app = start_release(home, desktop, pulse);
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  testing::Bus bus(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  std::optional<std::string> owner;
  ASSERT_TRUE(testing::wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); }, 90s)) << "no tray item";
  const auto tray_entry = [&](const std::string& label) { return testing::entry_labelled(bus.menu_of(*owner), label); };
  ASSERT_TRUE(testing::act_until(
      [&] {
        if (const auto start = tray_entry("Start Recording"); start && start->enabled) bus.click(*owner, start->id);
      },
      [&] {
        const auto stop = tray_entry("Stop Recording");
        return stop && stop->enabled;
      }))
      << "the tray's Start Recording started nothing";

  const std::string refusal = "Recording in progress \u2014 stop recording before dictating";
  const auto refusals = [&](const std::vector<test_support::NotificationService::Notice>& said) {
    return std::ranges::count_if(said, [&](const auto& notice) { return notice.body == refusal; });
  };
  // Held past the server's auto-repeat delay; again while the key is not grabbed yet.
  test_support::XcbKeyboard keyboard(desktop.display());
  constexpr xcb_keycode_t control = 37, alt = 64, space = 65;
  ASSERT_TRUE(testing::act_until(
      [&] {
        for (const xcb_keycode_t key : {control, alt, space}) keyboard.key(key, true);
        std::this_thread::sleep_for(2s);
        for (const xcb_keycode_t key : {space, alt, control}) keyboard.key(key, false);
      },
      [&] { return refusals(notices.received()) > 0; }))
      << "the held key was never refused";
  // Any notice of a repeat would follow at once.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(refusals(notices.received()), 1) << "one notice per repeat of the held key";
  EXPECT_EQ(refusals(notices.shown()), 1);

  testing::stop_from_tray(bus, *owner);
  EXPECT_TRUE(testing::wait_for([&] { return refusals(notices.shown()) == 0; }, 90s))
      << "the refusal still shows once the recording it named had ended";
}

}  // namespace
}  // namespace orvane::desktop_app
