// Every line of text the release `pellum-app` shows is read by an assistive technology
// that first looks once the page is laid out. Each window of the program's window table
// is opened as a user opens it (the menu bar and the tray over D-Bus, a key, a recording,
// a dictation, a call or a meeting that brings it up), each place of its pages reached
// through the controls the page itself declares (the main window's views and Settings
// sections, the console's chips and tabs, the welcome's steps) and the states a library
// brings (the console's first run, a meeting opened from its list, a menu refilled once a
// reader has looked), and at each, every text node the rendered page draws (read through
// WebKit's own inspector) is held by an accessible node of its own: a plain span laid out
// in a row of boxes is held by no node such a reader gets, and a control's name that
// leaves out what it shows hides it. Under Xvfb with the accessibility bus, a session bus
// and, where the window needs one, a private sound server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/dictation/memory.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/line_program.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "page_inspector.hpp"
#include "page_lines.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
namespace timefmt = base::timefmt;
using namespace std::chrono_literals;
using testing::AppHome;
using testing::act_until;
using testing::wait_for;

constexpr std::uint32_t control_key = 0xffe3, alt_key = 0xffe9, return_key = 0xff0d, escape_key = 0xff1b;

// A place of a page, as the page declares it: the name it shows, the element the user
// presses to get there and a script that holds once the page shows it.
struct Place {
  std::string name;
  std::string press;
  std::string there;
};

// What a window needs around the program to come up and show its lines: a sound server
// (a recording, a dictation, a call), a model server that answers (summaries, the Coach,
// Recall's private Chat), settings after the meetings folder, and what the home holds
// besides a meeting: the calendar's meetings (so many minutes from now), a dictation
// that kept no audio, a capture the Recovery Center offers back, a meeting of today
// beside the older one (the library's recent context counts it), or no meeting at all.
struct Needs {
  bool sound = false;
  bool model = false;
  std::string settings;
  std::vector<int> meetings;
  bool dictation = false;
  bool preserved = false;
  bool recent = false;
  bool empty = false;
  bool live_text = false;

  Needs with_sound() const { return with([](Needs& n) { n.sound = true; }); }
  Needs with_model() const { return with([](Needs& n) { n.model = true; }); }
  Needs with_settings(const std::string& more) const { return with([&](Needs& n) { n.settings += more; }); }
  Needs with_meetings(std::vector<int> in) const { return with([&](Needs& n) { n.meetings = std::move(in); }); }
  Needs with_dictation() const { return with([](Needs& n) { n.dictation = true; }); }
  Needs with_preserved() const { return with([](Needs& n) { n.preserved = true; }); }
  Needs with_recent_meeting() const { return with([](Needs& n) { n.recent = true; }); }
  Needs with_empty_library() const { return with([](Needs& n) { n.empty = true; }); }
  // A recording's live transcript beside its audio, which the Coach reads.
  Needs with_live_text() const { return with([](Needs& n) { n.live_text = true; }); }

 private:
  template <class F>
  Needs with(F f) const {
    Needs n = *this;
    f(n);
    return n;
  }
};

// A model server that lists its models (two, until a test installs others) and answers
// every other call with an empty object.
struct ModelServer {
  std::mutex mutex;
  std::vector<std::string> models = {"llama3.2:1b", "qwen3:4b"};
  test_support::LoopbackServer http;  // last: it stops before what it answers from goes

  void list(std::vector<std::string> names) {
    const std::lock_guard lock(mutex);
    models = std::move(names);
  }

  ModelServer() {
    http.server().Get("/api/tags", [this](const httplib::Request&, httplib::Response& res) {
      nlohmann::json listed = {{"models", nlohmann::json::array()}};
      {
        const std::lock_guard lock(mutex);
        for (const std::string& name : models) listed["models"].push_back({{"name", name}});
      }
      res.set_content(listed.dump(), "application/json");
    });
    const auto answer = [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); };
    http.server().Get(".*", answer);
    http.server().Post(".*", answer);
    http.start();
  }
};

// One program under test and the means to drive and read it.
class Visit {
 public:
  explicit Visit(const Needs& needs) {
    if (needs.sound) pulse = std::make_unique<test_support::PulseServer>();
    if (needs.model) model = std::make_unique<ModelServer>();
    std::string settings = needs.settings;
    if (model) settings += "[summarization]\nengine = \"ollama\"\nollama_url = \"" + model->http.url() + "\"\n";
    // The test Whisper model where a window records, without a live transcript beside the
    // recording unless the window reads one; else the meetings folder alone.
    const std::string sidecar = needs.live_text ? "true" : "false";
    if (!needs.sound ||
        !home.use_test_transcription("[live_transcript]\nrecording_sidecar = " + sidecar + "\n" + settings)) {
      fs::create_directories(home.meetings());
      std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n" << settings;
    }
    if (needs.sound) home.use_cores(1);
  }

  // Starts the program; false when it did not come up with its main window and tray.
  bool start() {
    std::map<std::string, std::optional<std::string>> env = {
        {"DISPLAY", desktop.display()},
        {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
        {"WEBKIT_INSPECTOR_HTTP_SERVER", inspector.address()},
        {"PELLUM_CALL_DETECTION_FIRST_PASS_MS", "0"}};
    if (pulse) env["PULSE_SERVER"] = pulse->server();
    app = home.start(PELLUM_APP_BINARY, {"pellum-app"}, env);
    ender.pid = app.pid;
    if (app.pid <= 0) return false;
    return wait_for([&] { return testing::window_sized(x, 1040, 780).has_value(); }, 90s) &&
           wait_for([&] { return (tray_owner = bus.tray_owner(app.pid)).has_value(); }, 90s);
  }

  // The places `query` (a script of `page` giving [{name, press, there}]) finds.
  std::vector<Place> declared(const std::string& page, const std::string& query) {
    std::optional<nlohmann::json> found;
    wait_for([&] {
      const auto listed = inspector.page(page);
      found = listed ? inspector.evaluate(*listed, query) : std::nullopt;
      return found && found->is_array() && !found->empty();
    });
    std::vector<Place> places;
    if (found && found->is_array())
      for (const auto& p : *found) places.push_back({p.value("name", ""), p.value("press", ""), p.value("there", "")});
    return places;
  }

  // Whether `script` holds in `page` now.
  bool holds(const std::string& page, const std::string& script) {
    const auto listed = inspector.page(page);
    const auto value = listed ? inspector.evaluate(*listed, "Boolean(" + script + ")") : std::nullopt;
    return value && value->is_boolean() && value->get<bool>();
  }

  // Presses `place`'s element through the accessibility bus until its page shows it.
  bool reach(const std::string& page, const Place& place) {
    return act_until([&] { (void)testing::press_id(app.pid, place.press); }, [&] { return holds(page, place.there); });
  }

  // Each line `page` shows at `place` is held by a node of its own.
  void check(const std::string& page, const std::string& place) {
    std::size_t held = 0;
    const std::string missing = testing::lines_no_node_reads(app.pid, inspector, page, held);
    if (!missing.empty())
      ADD_FAILURE() << page << " at " << place << ": no accessible node reads these lines (" << held << " read)\n"
                    << missing;
    EXPECT_GT(held, 0u) << page << " at " << place << " showed no line";
    ++checked;
  }

  // Clicks the tray's entry whose label starts with `label` while it is enabled.
  void tray(const std::string& label) { testing::click_labelled(bus, *tray_owner, label); }

  // Whether the tray's entry whose label starts with `label` is there and enabled.
  bool tray_offers(const std::string& label) {
    const auto entry = testing::entry_labelled(bus.menu_of(*tray_owner), label);
    return entry && entry->enabled;
  }

  // The titles of the windows shown, for a failure's message.
  std::string windows() {
    std::string titles;
    testing::shown_window_where(x, [&](xcb_window_t window) {
      titles += " \"" + testing::title_of(x, window) + "\"";
      return false;
    });
    return "the windows shown:" + titles;
  }

  // Whether a window titled `title` is shown.
  bool shown(const std::string& title) { return testing::window_titled(x, title).has_value(); }

  // The keyboard given to the window titled `title` (the main window when empty), as a
  // click on it gives it.
  void focus(const std::string& title = {}) {
    const auto window = title.empty() ? testing::window_sized(x, 1040, 780) : testing::window_titled(x, title);
    if (window) xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *window, XCB_CURRENT_TIME);
  }

  // `chord` typed into the window titled `title` (the main window when empty).
  void keys_to(const std::string& title, std::initializer_list<std::uint32_t> chord) {
    focus(title);
    x.chord(chord);
  }

  std::unique_ptr<test_support::PulseServer> pulse;
  std::unique_ptr<ModelServer> model;
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  AppHome home;
  testing::PageInspector inspector{testing::free_loopback_port()};
  AppHome::Running app;
  testing::EndsWithTheTest ender{-1};
  test_support::XcbKeyboard x{desktop.display()};
  testing::Bus bus{std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : ""};
  std::optional<std::string> tray_owner;
  int checked = 0;
};

constexpr const char* main_page = "pellum.html";
constexpr const char* console_page = "index.html";
constexpr const char* console_title = "Pellum Console";

// Each place `query` declares in `page`, reached and checked in turn; `after` runs after
// each (a dialog closed again).
void tour_places(Visit& v, const std::string& page, const std::string& query,
                 const std::function<void(const Place&)>& after = {}) {
  const auto places = v.declared(page, query);
  ASSERT_FALSE(places.empty()) << page << " declares no place for " << query;
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    ASSERT_TRUE(v.reach(page, place)) << page << " never showed " << place.name;
    v.check(page, place.name);
    if (after) after(place);
  }
}

// The welcome a first start shows, each of its steps.
void main_first_run(Visit& v) {
  ASSERT_TRUE(wait_for([&] { return v.holds(main_page, "document.getElementById('onb-dialog').open"); }))
      << "no welcome at the first start";
  tour_places(v, main_page, R"js([...document.querySelectorAll('#onb-dialog [id^="onb-go-"]')]
    .map((step) => ({ name: step.textContent.trim(), press: step.id,
                      there: `document.getElementById('${step.id}').getAttribute('aria-current') === 'step'` })))js");
}

// The welcome a first start shows (it may come late) put off as a user puts it off.
void put_off_welcome(Visit& v) {
  ASSERT_TRUE(wait_for([&] { return v.holds(main_page, "document.getElementById('onb-dialog').open"); }))
      << "no welcome at the first start";
  ASSERT_TRUE(act_until([&] { (void)testing::press_id(v.app.pid, "onb-later"); },
                        [&] { return v.holds(main_page, "!document.getElementById('onb-dialog').open"); }))
      << "the welcome never went";
}

// A meeting with each chip its note's head shows: its date, length, call and people.
constexpr std::string_view sync_note =
    "---\ntitle: Sync\ntype: meeting\ndate: 2026-03-05T09:00:00Z\nduration: 42m\nstatus: complete\n"
    "call_app: zoom.us\ncall_ended_at: 2026-03-05T09:42:00Z\nattendees: [Ada, Ben]\n---\n\n"
    "## Summary\n\nWe planned the release.\n\n## Action Items\n\n- [ ] @Ada: Send the deck [0:01]\n\n"
    "## Transcript\n\n[0:01] we ship on Friday\n";

// The Library's segments, a meeting opened from the Library, then the main window's
// views, each from its button in the sidebar.
void main_views(Visit& v) {
  put_off_welcome(v);
  ASSERT_TRUE(v.reach(main_page, {"Library", "nav-library", "!document.getElementById('saved-view').hidden"}));
  tour_places(v, main_page, R"js([...document.querySelectorAll('#lib-segments button')]
    .map((button) => ({ name: button.textContent.trim(), press: button.id,
                        there: `document.getElementById('${button.id}').getAttribute('aria-pressed') === 'true'` })))js");
  ASSERT_TRUE(v.reach(main_page, {"Library", "lib-seg-meetings", "!document.getElementById('saved-view').hidden"}));
  ASSERT_TRUE(act_until(
      [&] { testing::press_accessible_where(v.app.pid, [](std::string_view name) { return name.starts_with("Sync"); }); },
      [&] { return v.holds(main_page, "!document.getElementById('meeting-doc').hidden"); }))
      << "the meeting never opened";
  v.check(main_page, "a meeting");
  tour_places(v, main_page, R"js([...document.querySelectorAll('[data-nav-view]')]
    .map((button) => ({ name: (button.querySelector('.nav-label') || button).textContent.trim(), press: button.id,
                        there: `!document.querySelector('section.view[data-view="${button.dataset.navView}"]').hidden` })))js");
}

// Settings, each section from its tab; then a menu refilled once a reader has looked at
// it: the models the provider lists, asked for again.
void main_settings(Visit& v) {
  put_off_welcome(v);
  ASSERT_TRUE(v.reach(main_page, {"Settings", "sidebar-settings", "!document.getElementById('settings-view').hidden"}));
  tour_places(v, main_page, R"js([...document.querySelectorAll('#set-nav-list [role=tab]')]
    .map((tab) => ({ name: tab.textContent.trim(), press: tab.id,
                     there: `document.getElementById('${tab.id}').getAttribute('aria-selected') === 'true'` })))js");
  const std::string models = "[...document.getElementById('set-model').options].map((o) => o.value)";
  ASSERT_TRUE(v.reach(main_page, {"AI", "set-nav-ai", models + ".includes('qwen3:4b')"}));
  v.check(main_page, "the provider's models");
  v.model->list({"gemma3:1b", "mistral:7b"});
  ASSERT_TRUE(v.reach(main_page, {"Refresh", "set-provider-refresh", models + ".includes('mistral:7b')"}))
      << "Refresh never listed the provider's new models";
  v.check(main_page, "the provider's models listed again");
}

// A script of the console that holds while one of its dialogs (a center, Settings,
// About) shows.
constexpr const char* console_dialog = "document.querySelector('.overlay.active')";

// The console from the main window's menu bar, its Coach introduction put off.
void open_console(Visit& v) {
  ASSERT_TRUE(act_until([&] { (void)testing::press_accessible_id(v.app.pid, "app-open-console"); },
                        [&] { return v.shown(console_title) && v.inspector.page(console_page).has_value(); }))
      << "the console never opened";
}

// Closes the console's dialog with Escape, as a user does.
void close_console_dialog(Visit& v) {
  EXPECT_TRUE(act_until([&] { v.keys_to(console_title, {escape_key}); },
                        [&] { return v.holds(console_page, "!" + std::string(console_dialog)); }))
      << "Escape left the dialog open";
}

// The console as it opens: its Coach introduction, then the list pane with the recent
// context above the meetings, a meeting opened from the list, and the About card.
void console_start(Visit& v) {
  put_off_welcome(v);
  open_console(v);
  ASSERT_TRUE(wait_for([&] { return v.holds(console_page, "document.getElementById('coach-intro-card').checkVisibility()"); }))
      << "no Coach introduction at the console's first start";
  v.check(console_page, "the Coach introduction");
  ASSERT_TRUE(v.reach(console_page, {"the list", "coach-intro-later",
                                     "!document.getElementById('coach-intro-card').checkVisibility()"}));
  ASSERT_TRUE(wait_for([&] { return v.holds(console_page, "document.querySelector('#meeting-list .ambient-card')"); }))
      << "the list shows no recent context";
  v.check(console_page, "the list");
  // The meeting's row focused and Enter pressed in the console, as a keyboard user opens it.
  ASSERT_TRUE(act_until(
      [&] {
        if (testing::focus_in_window(v.app.pid, console_title, "Sync")) v.keys_to(console_title, {return_key});
      },
      [&] { return v.holds(console_page, "document.getElementById('detail-overlay').classList.contains('active')"); }))
      << "the meeting never opened from the console's list";
  v.check(console_page, "a meeting");
  close_console_dialog(v);
  ASSERT_TRUE(act_until([&] { (void)testing::press_accessible_id(v.app.pid, "app-show-about"); },
                        [&] { return v.holds(console_page, "document.getElementById('about-overlay').checkVisibility()"); }))
      << "About never showed";
  v.check(console_page, "About");
}

// The console of a library with no meeting yet: its first-run card and steps.
void console_first_run(Visit& v) {
  put_off_welcome(v);
  open_console(v);
  ASSERT_TRUE(wait_for([&] { return v.holds(console_page, "document.getElementById('first-run-card')?.checkVisibility()"); }))
      << "the console's empty library shows no first-run card";
  v.check(console_page, "its first run");
}

// The console's header chips, each opening its center, and Recall.
void console_chips(Visit& v) {
  put_off_welcome(v);
  open_console(v);
  tour_places(v, console_page, R"js([...document.querySelectorAll('#console-header nav.header-chips button')]
    .filter((chip) => chip.checkVisibility())
    .map((chip) => ({ name: chip.textContent.trim(), press: chip.id, there: "document.querySelector('.overlay.active')" })))js",
              [&](const Place&) { close_console_dialog(v); });
  ASSERT_TRUE(v.reach(console_page, {"Recall", "recall-chip", "!document.getElementById('recall-panel').inert"}));
  // Its notice says what private Chat uses, once it has read its readiness.
  ASSERT_TRUE(wait_for([&] { return v.holds(console_page, "document.getElementById('recall-notice').checkVisibility()"); }))
      << "Recall showed no notice";
  v.check(console_page, "Recall");
}

// The console's Settings, each of its tabs.
void console_settings(Visit& v) {
  put_off_welcome(v);
  open_console(v);
  ASSERT_TRUE(v.reach(console_page, {"Settings", "settings-button", console_dialog}));
  tour_places(v, console_page, R"js([...document.querySelectorAll('#settings-tabs [role=tab]')]
    .map((tab) => ({ name: tab.textContent.trim(), press: tab.id,
                     there: `document.getElementById('${tab.id}').getAttribute('aria-selected') === 'true'` })))js");
}

// A window that comes up on its own or from a control: shown with its page, then checked.
void check_window(Visit& v, const std::string& title, const std::string& page, const std::string& place) {
  ASSERT_TRUE(wait_for([&] { return v.shown(title) && v.inspector.page(page).has_value(); }))
      << "no window \"" << title << "\" with its page; " << v.windows();
  v.check(page, place);
}

// The popover from the tray, with the meetings of later today in its calendar.
void popover(Visit& v) {
  ASSERT_TRUE(act_until([&] { v.tray("Open Popover"); }, [&] { return v.shown("Pellum") && v.inspector.page("menubar.html"); }))
      << "the tray's Open Popover opened nothing";
  ASSERT_TRUE(wait_for([&] { return v.holds("menubar.html", "!document.getElementById('later').hidden"); }))
      << "the popover shows no meeting of later";
  v.check("menubar.html", "its meetings");
}

// The palette from its key over the main window: its list, then the answer of an action
// that fails (the last dictation has no audio to reprocess).
void palette(Visit& v) {
  put_off_welcome(v);
  ASSERT_TRUE(act_until([&] { v.keys_to({}, {control_key, 'k'}); },
                        [&] { return v.shown("Pellum Palette") && v.inspector.page("palette/index.html"); }))
      << "Ctrl+K opened no palette";
  v.check("palette/index.html", "its list");
  ASSERT_TRUE(act_until(
      [&] {
        v.keys_to("Pellum Palette", {control_key, 'a'});
        for (const char c : std::string("reprocess last")) v.keys_to("Pellum Palette", {static_cast<std::uint32_t>(c)});
        v.keys_to("Pellum Palette", {return_key});
      },
      [&] { return v.holds("palette/index.html", "document.getElementById('hint').textContent.includes('recovery audio')"); }))
      << "the palette never said why the last dictation cannot be reprocessed";
  v.check("palette/index.html", "an action's failure");
}

// A new note from the main window's menu bar.
void libreta(Visit& v) {
  ASSERT_TRUE(act_until([&] { (void)testing::press_accessible_id(v.app.pid, "app-new-note"); },
                        [&] { return v.shown("Pellum · Note"); }))
      << "New Note opened no note";
  check_window(v, "Pellum · Note", "libreta.html", "a new note");
}

// Recall's terminal from the tray, with an assistant that says it is ready.
void terminal(Visit& v) {
  ASSERT_TRUE(act_until([&] { v.tray("Recall"); }, [&] { return v.shown("Pellum Terminal"); }))
      << "the tray's Recall opened no terminal";
  check_window(v, "Pellum Terminal", "terminal.html", "the assistant");
}

// A recording started from the tray, as the user starts it.
void start_recording(Visit& v) {
  ASSERT_TRUE(act_until([&] { v.tray("Start Recording"); }, [&] { return v.tray_offers("Stop Recording"); }))
      << "the tray's Start Recording started nothing";
}

void recording_pill(Visit& v) {
  start_recording(v);
  check_window(v, "Pellum · Recording", "recording-pill.html", "a recording");
}

// The note a recording takes, from the menu bar's Add Note once the recording's libreta,
// which takes such notes itself while it has the keyboard, is closed.
void note(Visit& v) {
  start_recording(v);
  ASSERT_TRUE(wait_for([&] { return v.shown("Pellum · Note"); })) << "the recording opened no libreta; " << v.windows();
  ASSERT_TRUE(act_until(
      [&] {
        if (const auto libreta = testing::window_titled(v.x, "Pellum · Note")) testing::ask_to_close(v.x, *libreta);
      },
      [&] { return !v.shown("Pellum · Note"); }))
      << "the libreta stayed open";
  ASSERT_TRUE(act_until([&] { (void)testing::press_accessible_id(v.app.pid, "app-add-note"); },
                        [&] { return v.shown("Add Note"); }))
      << "Add Note opened no note window; " << v.windows();
  check_window(v, "Add Note", "note.html", "a recording's note");
}

// The console during a recording, and the Coach from its recording bar.
void copilot_hud(Visit& v) {
  start_recording(v);
  open_console(v);
  ASSERT_TRUE(wait_for([&] { return v.holds(console_page, "document.getElementById('recording-bar').checkVisibility()"); }))
      << "the console shows no recording";
  v.check(console_page, "a recording");
  ASSERT_TRUE(act_until([&] { testing::press_accessible_named(v.app.pid, "Start the Coach HUD for this meeting"); },
                        [&] { return v.shown("Show Coach?") || v.shown("Coach"); }))
      << "the console's Coach asked nothing";
  ASSERT_TRUE(act_until([&] { testing::press_accessible_named(v.app.pid, "OK"); }, [&] { return v.shown("Coach"); }))
      << "the Coach never showed";
  check_window(v, "Coach", "copilot-hud.html", "a recording");
}

// A dictation from its key, listening.
void dictation_overlay(Visit& v) {
  ASSERT_TRUE(act_until([&] { v.keys_to({}, {control_key, alt_key, ' '}); },
                        [&] { return v.shown("Dictation"); }))
      << "the dictation key showed no overlay";
  check_window(v, "Dictation", "dictation-overlay.html", "listening");
}

// A call application taking the microphone.
void call_prompt(Visit& v) {
  test_support::LineProgram zoom(std::vector<std::string>{FAKE_CALL_APP});
  ASSERT_EQ(zoom.next_line(), "ready");
  check_window(v, "Pellum · Record this call?", "call-prompt.html", "a call");
}

// A meeting of the calendar about to start.
void meeting_prompt(Visit& v) { check_window(v, "Upcoming Meeting", "meeting-prompt.html", "a meeting"); }

// What a user does to see each window of the table, in parts of a test each.
struct Tour {
  std::string window;
  std::string part;
  std::function<void(Visit&)> walk;
  Needs needs = {};
};

constexpr const char* calendar_on = "[calendar]\nenabled = true\nprovider = \"macos\"\nsources = [\"macos\"]\n";
constexpr const char* coach_seen = "[copilot]\nonboarding_seen = true\n";
constexpr const char* consent_off = "[consent]\nmode = \"off\"\n";
constexpr const char* dictation_key =
    "[dictation]\nmodel = \"test\"\nsilence_timeout_ms = 60000\nshortcut_enabled = true\n"
    "shortcut = \"CmdOrCtrl+Alt+Space\"\nactivation_mode = \"toggle\"\n";
constexpr const char* assistant =
    "[assistant]\nagent = \"/bin/sh\"\nagent_args = [\"-c\", \"printf 'pellum-assistant-ready\\\\n'; exec cat\"]\n";

const std::vector<Tour>& tours() {
  static const std::vector<Tour> all = {
      {"main", "FirstRun", main_first_run},
      {"main", "Views", main_views},
      {"main", "Settings", main_settings, Needs().with_model()},
      {"console", "Start", console_start, Needs().with_recent_meeting()},
      {"console", "FirstRun", console_first_run, Needs().with_settings(coach_seen).with_empty_library()},
      {"console", "Chips", console_chips, Needs().with_model().with_settings(coach_seen).with_preserved()},
      {"console", "Settings", console_settings, Needs().with_settings(coach_seen)},
      {"menubar", "", popover, Needs().with_settings(calendar_on).with_meetings({120, 180, 240})},
      {"palette", "", palette, Needs().with_dictation()},
      {"libreta", "", libreta},
      {"terminal", "", terminal, Needs().with_settings(assistant)},
      {"recording-pill", "", recording_pill, Needs().with_sound().with_settings(consent_off)},
      {"note", "", note, Needs().with_sound().with_settings(consent_off)},
      {"copilot-hud", "", copilot_hud,
       Needs().with_sound().with_model().with_live_text().with_settings(consent_off).with_settings(coach_seen)},
      {"dictation-overlay", "", dictation_overlay, Needs().with_sound().with_settings(dictation_key)},
      {"call-prompt", "", call_prompt, Needs().with_sound()},
      {"meeting-prompt", "", meeting_prompt, Needs().with_settings(calendar_on).with_meetings({2})},
  };
  return all;
}

// A window of the table and one part of its tour; a window no tour opens is a row of its
// own, which fails.
struct Row {
  std::string window;
  const Tour* tour = nullptr;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.window << (row.tour ? " " + row.tour->part : ""); }

std::vector<Row> rows() {
  std::vector<Row> rows;
  for (const auto& window : desktop_dispatch::Grants::built_in().windows()) {
    const std::size_t before = rows.size();
    for (const Tour& tour : tours())
      if (tour.window == window.label) rows.push_back({window.label, &tour});
    if (rows.size() == before) rows.push_back({window.label, nullptr});
  }
  return rows;
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  std::string name;
  bool up = true;
  for (const char c : info.param.window) {
    if (c == '-') {
      up = true;
      continue;
    }
    name.push_back(up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    up = false;
  }
  return name + (info.param.tour ? info.param.tour->part : "");
}

// The calendar file the program's calendar helper reads, holding meetings that start
// `in` minutes from now, half an hour each.
void write_meetings(const AppHome& home, const std::vector<int>& in) {
  const auto now = timefmt::Clock::now();
  const auto utc = [](timefmt::Clock::time_point at) {
    std::string basic;  // 2026-09-25T10:00:00Z -> 20260925T100000Z
    for (const char c : timefmt::format_rfc3339_z(timefmt::to_utc(at)).substr(0, 19))
      if (c != '-' && c != ':') basic.push_back(c);
    return basic + "Z";
  };
  std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Pellum tests//EN\r\n";
  int n = 0;
  for (const int minutes : in) {
    const auto start = now + std::chrono::minutes(minutes);
    ++n;
    ics += "BEGIN:VEVENT\r\nUID:evt-" + std::to_string(n) + "\r\nDTSTAMP:" + utc(now) + "\r\nDTSTART:" + utc(start) +
           "\r\nDTEND:" + utc(start + 30min) + "\r\nSUMMARY:Design review " + std::to_string(n) +
           "\r\nURL:https://meet.google.com/abc-defg-hij\r\nEND:VEVENT\r\n";
  }
  ics += "END:VCALENDAR\r\n";
  fs::create_directories(home.data() / "calendars");
  std::ofstream(home.data() / "calendars" / "work.ics", std::ios::binary) << ics;
}

// A capture a failed recording left in the meetings folder, a second of silence.
void write_preserved_capture(const AppHome& home) {
  const fs::path folder = home.meetings() / "failed-captures";
  fs::create_directories(folder);
  const auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
  };
  constexpr std::uint32_t rate = 16000, data = rate * 2;
  std::ofstream(folder / "2026-03-05-090000-capture.wav", std::ios::binary)
      << "RIFF" << le(36 + data, 4) << "WAVEfmt " << le(16, 4) << le(1, 2) << le(1, 2) << le(rate, 4)
      << le(rate * 2, 4) << le(2, 2) << le(16, 2) << "data" << le(data, 4) << std::string(data, '\0');
}

// A meeting of an hour ago.
void write_recent_meeting(const AppHome& home) {
  const std::string date = timefmt::format_rfc3339_z(timefmt::to_utc(timefmt::Clock::now() - 1h)).substr(0, 19) + "Z";
  std::ofstream(home.meetings() / "recent-standup.md")
      << "---\ntitle: Standup\ntype: meeting\ndate: " << date << "\nstatus: complete\n---\n\n"
      << "## Summary\n\nWe went over the week.\n\n## Transcript\n\n[0:01] all good here\n";
}

// A dictation of the history that kept its words and no audio.
void write_dictation(const AppHome& home) {
  namespace dm = dictation::dictation_memory;
  const test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
  dm::DictationMemoryRecord fields;
  fields.raw_text = "ship it friday";
  fields.cleaned_text = "Ship it Friday.";
  fields.engine_id = "whisper";
  fields.insertion = {"copied", "clipboard_only", false, false, "Copied dictation to the clipboard."};
  ASSERT_TRUE(dm::append_record(dm::new_record(fields)));
}

class PageLinesProgram : public ::testing::TestWithParam<Row> {};

TEST_P(PageLinesProgram, EachLineShownIsReadFromANodeOfItsOwn) {
  const Row& row = GetParam();
  ASSERT_NE(row.tour, nullptr) << "no tour opens the window \"" << row.window << "\" of the program's window table";
  if (row.tour->needs.sound) ORVANE_SKIP_PULSE_UNDER_TSAN();
  Visit v(row.tour->needs);
  ASSERT_EQ(v.atspi.status(), 0);
  ASSERT_TRUE(v.bus.connected());
  const Needs& needs = row.tour->needs;
  if (!needs.empty) std::ofstream(v.home.meetings() / "2026-03-05-sync.md") << sync_note;
  if (needs.recent) write_recent_meeting(v.home);
  if (!needs.meetings.empty()) write_meetings(v.home, needs.meetings);
  if (needs.dictation) write_dictation(v.home);
  if (needs.preserved) write_preserved_capture(v.home);
  ASSERT_TRUE(v.start()) << "the program never showed its main window and tray";
  row.tour->walk(v);
  EXPECT_GT(v.checked, 0);
}

INSTANTIATE_TEST_SUITE_P(PageLinesProgram, PageLinesProgram, ::testing::ValuesIn(rows()), row_name);

}  // namespace
}  // namespace orvane::desktop_app
