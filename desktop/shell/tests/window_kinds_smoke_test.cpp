// Every floating and small window of the desktop in the real WebKitGTK shell under a
// private X server and sound server: the embedded pages under the built-in grants and
// the served policy, each at its size, answering one start command, following one
// event and playing one cue; then screenshots in both themes, two text sizes and the
// three languages, kept for people to look at (never compared).
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvane/desktop_assets/serve.hpp"
#include "orvane/desktop_assets/table.hpp"
#include "orvane/desktop_call_prompts/call_prompt.hpp"
#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/desktop_windows/window_scaling.hpp"
#include "shell_display.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {

using desktop_state::WindowSpec;

namespace {

namespace dd = desktop_dispatch;
using json = nlohmann::json;
using namespace std::chrono_literals;
using test::pump_until;

// A page check: a script whose value becomes `true` once the page shows what it should.
struct Shows {
  std::string script;
  std::string what;
};

// One window kind: how the desktop creates it, what its page asks at start and how it
// shows the answer, one event it follows, and how it plays a cue.
struct Kind {
  std::string label;
  std::string page;
  std::string title;
  int width = 0;
  int height = 0;
  // Floating windows: no frame, see-through around their card, keep the keyboard where
  // it was, above the others.
  bool floating = false;
  bool transparent = false;
  bool takes_focus = true;
  // Canned answers by command; the commands not named stay unbound.
  json answers;
  // (b) the start command that must reach the dispatcher and how its answer shows.
  std::string start_command;
  Shows answered;
  // (c) one event: answers changed before it, the event and what it changes.
  json answers_before_event;
  std::string event;
  json payload;
  Shows followed;
  // (d) scripts that make the page play its own cue (events through the shell);
  // empty: a cue from the sound folder is played in the window.
  std::vector<std::pair<std::string, json>> cue_events;
};

Kind window_kind(std::string label, std::string page, std::string title, int width, int height) {
  Kind k;
  k.label = std::move(label);
  k.page = std::move(page);
  k.title = std::move(title);
  k.width = width;
  k.height = height;
  return k;
}

std::string text_is(std::string_view id, std::string_view text) {
  return fmt::format("document.getElementById({}).textContent === {}", json(id).dump(), json(text).dump());
}

std::string basis_is(int zoom) {
  return fmt::format("document.documentElement.style.getPropertyValue('--text-scale-basis') === '{}'", zoom);
}

const json recording_status = {{"lifecycle", "recording"},    {"recording", true},      {"starting", false},
                               {"stopping", false},           {"processing", false},    {"elapsed", "4:05"},
                               {"callEndCountdown", nullptr}, {"latestOutput", nullptr}};

json meeting(std::string_view path, std::string_view title) {
  return {{"path", path},
          {"title", title},
          {"content_type", "meeting"},
          {"date", "2026-03-02T09:00:00Z"},
          {"duration", "32 min"}};
}

json call_snapshot(int revision, std::string_view app) {
  return {{"revision", revision},  {"sessionId", "s1"}, {"appName", app},     {"processName", "zoom"},
          {"eventTitle", nullptr}, {"generic", false},  {"ignorable", false}, {"visible", true}};
}

json palette_commands(std::vector<std::pair<std::string, std::string>> entries) {
  json commands = json::array();
  for (auto& [id, title] : entries)
    commands.push_back({{"id", id},
                        {"title", title},
                        {"description", ""},
                        {"section", "recording"},
                        {"keywords", json::array()},
                        {"input", "none"}});
  return {{"commands", commands}, {"recents", json::array()}};
}

// The windows as the desktop code creates them (sizes in points). The recording pill is
// collapsed: a capsule of the default 208-point width plus its 24-point margins; the
// terminal has no size of its own elsewhere and takes the one its layout was drawn at.
std::vector<Kind> kinds() {
  std::vector<Kind> all;
  {
    Kind k = window_kind("menubar", "menubar.html", "Pellum", 340, 600);
    k.floating = true;
    k.answers = {{"cmd_capture_status", {{"lifecycle", "idle"}, {"recording", false}, {"latestOutput", nullptr}}},
                 {"cmd_calendar_snapshot", {{"events", json::array()}, {"sources", json::array()}}},
                 {"cmd_list_meetings", json::array({meeting("/m/3.md", "Hiring sync")})},
                 {"cmd_get_meeting_detail",
                  {{"sections", json::array()}, {"decisions", json::array()}, {"action_items", json::array()}}},
                 {"cmd_cloud_status", {{"indicator", {{"kind", "signed_out"}}}}},
                 {"cmd_clock_hour_cycle", "h23"},
                 {"cmd_get_ui_language", "en"}};
    k.start_command = "cmd_list_meetings";
    k.answered = {text_is("last-title", "Hiring sync"), "the last meeting"};
    k.answers_before_event = {{"cmd_list_meetings", json::array({meeting("/m/4.md", "Design review")})}};
    k.event = "artifacts:changed";
    k.payload = nullptr;
    k.followed = {text_is("last-title", "Design review"), "the newer last meeting"};
    all.push_back(std::move(k));
  }
  {
    Kind k = window_kind("recording-pill", "recording-pill.html", "Pellum · Recording", 232, 58);
    k.floating = k.transparent = true;
    k.takes_focus = false;
    k.answers = {{"cmd_capture_status", recording_status},
                 {"cmd_capture_levels", {{"recording", true}, {"mic", 30}, {"call", 20}}},
                 {"cmd_recording_pill_fit", nullptr},
                 {"cmd_recording_pill_expand", {{"horizontal", "left"}, {"vertical", "top"}}},
                 {"cmd_recording_pill_action", nullptr},
                 {"cmd_recording_pill_remember_position", nullptr},
                 {"cmd_recording_pill_close", nullptr},
                 {"cmd_get_ui_language", "en"}};
    k.start_command = "cmd_capture_status";
    k.answered = {text_is("time", "4:05") + " && " + text_is("label", "Recording"), "the elapsed time"};
    // The pill follows the status poll only: it listens to no event.
    all.push_back(std::move(k));
  }
  {
    Kind k = window_kind("call-prompt", "call-prompt.html", "Pellum · Record this call?", 428, 208);
    k.floating = k.transparent = true;
    k.takes_focus = false;
    k.answers = {{"cmd_call_prompt_ready", call_snapshot(3, "Zoom")}, {"cmd_get_ui_language", "en"}};
    k.start_command = "cmd_call_prompt_ready";
    k.answered = {"!document.getElementById('card').hidden && " + text_is("title", "Record this Zoom call?"),
                  "the prompt for the call"};
    k.event = "call:prompt";
    k.payload = call_snapshot(4, "Slack");
    k.followed = {text_is("title", "Record this Slack call?"), "the newer prompt"};
    all.push_back(std::move(k));
  }
  {
    Kind k = window_kind("meeting-prompt", "meeting-prompt.html", "Upcoming Meeting", 388, 232);
    k.floating = k.transparent = true;
    k.takes_focus = false;
    // The reminder reads its staging token from its address.
    k.page = "meeting-prompt.html?t=7";
    k.answers = {{"cmd_get_meeting_prompt",
                  {{"title", "Design review"},
                   {"minutesUntil", 3},
                   {"url", "https://meet.google.com/abc-defg-hij"},
                   {"provider", "meet"}}},
                 {"cmd_meeting_prompt_fit", nullptr},
                 {"cmd_close_meeting_prompt", nullptr},
                 {"cmd_scale_window", nullptr},
                 {"cmd_get_ui_language", "en"}};
    k.start_command = "cmd_get_meeting_prompt";
    k.answered = {"!document.getElementById('card').hidden && " + text_is("title", "Design review"), "the reminder"};
    k.event = "uizoom:changed";
    k.payload = {{"value", 20}};
    k.followed = {basis_is(20), "the text size of another window"};
    all.push_back(std::move(k));
  }
  {
    Kind k;
    const WindowSpec hud = desktop_state::copilot_hud_window(std::nullopt);
    k.label = hud.label;
    k.page = hud.page;
    k.title = hud.title;
    k.width = hud.width;
    k.height = hud.height;
    k.floating = !hud.decorations;
    k.transparent = hud.transparent;
    k.takes_focus = hud.accept_focus;
    k.answers = {{"cmd_desktop_capabilities", {{"platform", "linux"}, {"folderRevealLabel", "Show in Folder"}}},
                 {"cmd_copilot_surface_status",
                  {{"active", true},
                   {"state", "Listening"},
                   {"paused", false},
                   {"limitation", ""},
                   {"detail", ""},
                   {"nudge", nullptr}}},
                 {"cmd_scale_window", nullptr},
                 {"cmd_get_ui_language", "en"}};
    k.start_command = "cmd_copilot_surface_status";
    k.answered = {"document.getElementById('card').dataset.state === 'listening'", "the listening card"};
    k.event = "copilot:nudge";
    k.payload = {{"kind", "ask"}, {"text", "Ask who owns the budget"}};
    k.followed = {text_is("nudge-text", "Ask who owns the budget"), "the nudge"};
    all.push_back(std::move(k));
  }
  {
    Kind k = window_kind("dictation-overlay", "dictation-overlay.html", "Dictation", 320, 88);
    k.floating = k.transparent = true;
    k.takes_focus = false;
    k.answers = {{"cmd_dictation_overlay_ready", {{"state", "starting"}, {"revision", 1}}},
                 {"cmd_dismiss_dictation_overlay", nullptr},
                 {"cmd_capture_levels", {{"recording", true}, {"mic", 30}, {"call", 0}}},
                 {"cmd_scale_window", nullptr},
                 {"cmd_clock_hour_cycle", "h23"},
                 {"cmd_get_ui_language", "en"}};
    k.start_command = "cmd_dictation_overlay_ready";
    k.answered = {text_is("label", "Starting"), "the starting pill"};
    k.event = "dictation:overlay";
    k.payload = {{"state", "listening"}, {"revision", 2}};
    k.followed = {text_is("label", "Listening"), "the listening pill"};
    // Its own cue: the complete sound once the words are typed.
    k.cue_events = {{"dictation:overlay", {{"state", "typed"}, {"revision", 3}}}};
    all.push_back(std::move(k));
  }
  {
    Kind k = window_kind("palette", "palette/index.html", "Pellum Palette", 640, 420);
    k.floating = true;
    k.answers = {{"palette_current_meeting", nullptr},
                 {"palette_list", palette_commands({{"start-recording", "Start recording"}})},
                 {"palette_execute", nullptr},
                 {"palette_close", nullptr},
                 {"cmd_scale_window", nullptr},
                 {"cmd_get_ui_language", "en"}};
    k.start_command = "palette_list";
    k.answered = {"document.body.textContent.includes('Start recording')", "the listed command"};
    k.answers_before_event = {{"palette_list", palette_commands({{"start-recording", "Start recording"},
                                                                 {"open-settings", "Open settings"}})}};
    k.event = "palette:refresh";
    k.payload = nullptr;
    k.followed = {"document.body.textContent.includes('Open settings')", "the refreshed list"};
    all.push_back(std::move(k));
  }
  {
    Kind k = window_kind("note", "note.html", "Add Note", 420, 260);
    k.answers = {{"cmd_add_note", "[0:42] x"}, {"cmd_scale_window", nullptr}, {"cmd_get_ui_language", "pt-BR"}};
    // The note asks nothing of its own at start: the language it is shown in is its
    // start command.
    k.start_command = "cmd_get_ui_language";
    k.answered = {text_is("save", "Salvar nota"), "the page in Portuguese"};
    k.event = "uizoom:changed";
    k.payload = {{"value", 22}};
    k.followed = {basis_is(22), "the text size of another window"};
    all.push_back(std::move(k));
  }
  {
    Kind k = window_kind("libreta", "libreta.html", "Pellum · Note", 360, 440);
    json recording = {{"lifecycle", "recording"},
                      {"recording", true},
                      {"starting", false},
                      {"stopping", false},
                      {"processing", false},
                      {"latestOutput", nullptr},
                      {"recordingStartedAt", std::time(nullptr) - 65}};
    k.answers = {{"cmd_libreta_context", {{"kind", "recording"}, {"generation", "r1"}, {"title", "Weekly sync"}}},
                 {"cmd_libreta_pinned", false},
                 {"cmd_get_note_settings", {{"newNoteRecords", false}}},
                 {"cmd_capture_status", recording},
                 {"cmd_live_transcript_since", {{"lines", json::array()}, {"next_line", 0}, {"state", "off"}}},
                 {"cmd_add_note", "[0:07] x"},
                 {"cmd_draft_save", nullptr},
                 {"cmd_libreta_close", nullptr},
                 {"cmd_clock_hour_cycle", "h23"},
                 {"cmd_get_ui_language", "en"}};
    k.start_command = "cmd_libreta_context";
    k.answered = {text_is("rec-title", "Weekly sync"), "the recording's title"};
    // A new recording takes the window: the page keeps its line and loads the new one.
    k.answers_before_event = {
        {"cmd_libreta_context", {{"kind", "recording"}, {"generation", "r2"}, {"title", "Design review"}}}};
    k.event = "libreta:context";
    k.payload = {{"generation", "r2"}};
    k.followed = {text_is("rec-title", "Design review"), "the new recording's title"};
    all.push_back(std::move(k));
  }
  {
    Kind k = window_kind("terminal", "terminal.html", "Pellum Terminal", 720, 460);
    k.answers = {{"cmd_terminal_info", "Recall · Weekly sync"},
                 {"cmd_pty_input", nullptr},
                 {"cmd_pty_resize", nullptr},
                 {"cmd_pty_kill", nullptr},
                 {"cmd_get_ui_language", "en"}};
    k.start_command = "cmd_terminal_info";
    k.answered = {text_is("title", "Recall · Weekly sync"), "the session's title"};
    // Without a fragment the window's label names the session.
    k.event = "pty:data:terminal";
    k.payload = "aGVsbG8gZnJvbSB0aGUgc2Vzc2lvbg==";  // "hello from the session"
    k.followed = {
        "(document.querySelector('.xterm-rows') || {textContent: ''}).textContent"
        ".includes('hello from the session')",
        "the session's output"};
    all.push_back(std::move(k));
  }
  {
    // The console, which the main window can still show (it is one of its pages). Its regions read
    // much at start; what is not answered here stays unbound and the page lives with it.
    Kind k = window_kind("main", "index.html", "Pellum", 1040, 780);
    // A recording being processed: the pill's "processing" is not the markup's "idle".
    k.answers = {{"cmd_desktop_capabilities", {{"platform", "linux"}, {"folderRevealLabel", "Show in Files"}}},
                 {"cmd_capture_status",
                  {{"lifecycle", "processing"},
                   {"recording", false},
                   {"processing", true},
                   {"processingTitle", "Weekly sync"},
                   {"latestOutput", nullptr}}},
                 {"cmd_shortcut_status",
                  {{"slot", "quick_thought"},
                   {"enabled", false},
                   {"shortcut", "CmdOrCtrl+Shift+M"},
                   {"keycode", -1},
                   {"message", "Off."}}},
                 {"cmd_get_recall_workspace_state", nullptr},
                 {"cmd_list_agents", json::array()},
                 {"cmd_clock_hour_cycle", "h23"},
                 {"cmd_get_ui_language", "en"}};
    k.start_command = "cmd_capture_status";
    k.answered = {text_is("status-pill", "processing") +
                      " && document.getElementById('status-pill').dataset.state === 'processing'",
                  "the capture status in the status pill"};
    // A note written elsewhere: the library reads the list again and shows it.
    k.answers["cmd_list_meetings"] = json::array(
        {{{"path", "/m/standup.md"}, {"title", "Standup"}, {"date", "2026-03-02T09:00:00Z"},
          {"content_type", "meeting"}, {"badges", json::array()}}});
    k.answers_before_event = {{"cmd_list_meetings",
                               json::array({{{"path", "/m/standup.md"}, {"title", "Standup"},
                                             {"date", "2026-03-02T09:00:00Z"}, {"content_type", "meeting"},
                                             {"badges", json::array()}},
                                            {{"path", "/m/pricing.md"}, {"title", "Pricing review"},
                                             {"date", "2026-03-02T09:30:00Z"}, {"content_type", "meeting"},
                                             {"badges", json::array()}}})}};
    k.event = "artifacts:changed";
    k.payload = {{"path", "/m/pricing.md"}};
    k.followed = {"document.getElementById('meeting-list-region').textContent.includes('Pricing review')",
                  "the library read again after a change on disk"};
    all.push_back(std::move(k));
  }
  {
    // The main window's own page. With the full sidebar at this size, a running
    // recording is offered back by the sidebar's recording row (never the banner too);
    // the application's stop of an ended call opens the undo bar.
    Kind k = window_kind("main", "pellum.html", "Pellum", 1040, 780);
    k.answers = {{"cmd_desktop_capabilities", {{"platform", "linux"}, {"folderRevealLabel", "Show in Files"}}},
                 {"cmd_capture_status", recording_status},
                 {"cmd_call_prompt_pending_consent", nullptr},
                 {"cmd_clock_hour_cycle", "h23"},
                 {"cmd_get_ui_language", "en"}};
    k.start_command = "cmd_capture_status";
    k.answered = {text_is("capture-row-label", "Recording · 4:05") +
                      " && !document.getElementById('sidebar-recording').hidden"
                      " && document.getElementById('capture-banner').hidden",
                  "the running recording in the sidebar's recording row"};
    k.event = "call:end-stopped";
    k.payload = nullptr;
    k.followed = {text_is("capture-countdown-text", "The call ended. Your notes are on the way.") +
                      " && !document.getElementById('capture-countdown').hidden",
                  "the undo bar of the call-end stop"};
    all.push_back(std::move(k));
  }
  return all;
}

WindowSpec spec_of(const Kind& k) {
  if (k.label == "copilot-hud") return desktop_state::copilot_hud_window(std::nullopt);
  if (k.label == "call-prompt") return desktop_call_prompts::call_prompt::prompt_window_spec(std::nullopt, false);
  WindowSpec spec;
  spec.label = k.label;
  spec.page = k.page;
  spec.title = k.title;
  spec.width = k.width;
  spec.height = k.height;
  spec.resizable = !k.floating;
  spec.decorations = !k.floating;
  spec.transparent = k.transparent;
  spec.accept_focus = k.takes_focus;
  spec.focused = k.takes_focus;
  spec.always_on_top = k.floating;
  spec.skip_taskbar = k.floating;
  return spec;
}

// Installed before the page's own scripts on every load: what the policy refused, the
// errors the page wrote, and every sound it started (with whether it played).
constexpr std::string_view watcher = R"js(
(() => {
  const seen = { violations: [], errors: [], sounds: [] };
  Object.defineProperty(window, '__smoke', { value: seen });
  document.addEventListener('securitypolicyviolation', (e) =>
    seen.violations.push(`${e.effectiveDirective} ${e.blockedURI} ${e.sample || ''}`));
  window.addEventListener('error', (e) => seen.errors.push(`error: ${e.message}`));
  window.addEventListener('unhandledrejection', (e) => seen.errors.push(`rejection: ${String(e.reason)}`));
  const error = console.error.bind(console);
  console.error = (...args) => { seen.errors.push(args.map(String).join(' ')); error(...args); };
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    const sound = { src: (this.getAttribute('src') || this.src).slice(0, 64), playing: false, resolved: false,
                    refused: null, duration: null };
    seen.sounds.push(sound);
    this.addEventListener('playing', () => { sound.playing = true; sound.duration = this.duration; });
    const started = play.call(this);
    Promise.resolve(started).then(() => { sound.resolved = true; }, (e) => { sound.refused = String(e); });
    return started;
  };
})();
)js";

// Plays a cue of the sound folder with the bytes the window is served. WebKitGTK's
// media player refuses sources on our own scheme (the load fails as a format error
// before anything is fetched), so the same bytes are played from a data address,
// which the policy admits; the length the file's header gives is kept to compare.
std::string play_served_cue(std::string_view path) {
  return fmt::format(R"js(
(async () => {{
  const cue = {{ src: {0}, status: 0, playing: false, resolved: false, refused: null, duration: null, length: null }};
  window.__smoke.cue = cue;
  const answer = await fetch({0});
  cue.status = answer.status;
  const bytes = new Uint8Array(await answer.arrayBuffer());
  const view = new DataView(bytes.buffer);
  let rate = 0, size = 0;
  for (let at = 12; at + 8 <= bytes.length;) {{
    const id = String.fromCharCode(...bytes.subarray(at, at + 4));
    const chunk = view.getUint32(at + 4, true);
    if (id === 'fmt ') rate = view.getUint32(at + 16, true);
    if (id === 'data') size = chunk;
    at += 8 + chunk + (chunk & 1);
  }}
  cue.length = rate > 0 ? size / rate : null;
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  const audio = new Audio('data:audio/wav;base64,' + btoa(text));
  audio.volume = 0.2;
  audio.addEventListener('playing', () => {{ cue.playing = true; cue.duration = audio.duration; }});
  audio.play().then(() => {{ cue.resolved = true; }}, (e) => {{ cue.refused = String(e); }});
}})();
true
)js",
                     json(path).dump());
}

// What the dispatcher was asked and what it answers: the canned answers, changeable
// between steps, and every call by command.
struct Answers {
  std::mutex mutex;
  json current;
  std::map<std::string, std::vector<json>> calls;

  dd::Body body(std::string name) {
    return [this, name](const dd::Invoke& in) {
      const std::lock_guard lock(mutex);
      const auto* args = std::get_if<json>(&in.payload);
      calls[name].push_back(args != nullptr ? *args : json());
      return dd::success(current.at(name).dump());
    };
  }
  std::size_t count(const std::string& name) {
    const std::lock_guard lock(mutex);
    return calls.contains(name) ? calls[name].size() : 0;
  }
  void set(const json& changes) {
    const std::lock_guard lock(mutex);
    for (const auto& [name, value] : changes.items()) current[name] = value;
  }
};

// The shell of one test: the real pages, grants and policy, the canned answers.
struct Fixture {
  Answers answers;
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime{main_poster(), {.workers = 2}};
  std::unique_ptr<dd::Dispatcher> dispatcher;
  ShellOptions options;
  std::unique_ptr<WindowShell> shell;

  explicit Fixture(const Kind& kind) {
    answers.current = kind.answers;
    for (const auto& [name, value] : kind.answers.items())
      if (name != "cmd_scale_window") {
        EXPECT_TRUE(rows.bind(name, answers.body(name))) << name << " is not a command of this build";
      }
    // The floating windows' scaling is the real one, as the program binds it.
    if (kind.answers.contains("cmd_scale_window")) {
      EXPECT_TRUE(rows.bind("cmd_scale_window", dd::command(dd::key<std::string>("label"), dd::key<double>("zoom"),
                                                            [this](const std::string& label, double zoom) {
                                                              return desktop_windows::commands::scale_window(
                                                                  *shell, label, zoom);
                                                            })));
    }
    dispatcher = std::make_unique<dd::Dispatcher>(rows, dd::Grants::built_in(), managed, runtime);
    options.pages = embedded_page;
    options.content_security_policy =
        desktop_assets::content_security_policy(desktop_assets::AssetTable::embedded().script_digests());
    options.dispatcher = dispatcher.get();
    shell = std::make_unique<WindowShell>(options, std::make_shared<WebviewTables>());
  }

  // The script's value as JSON, waiting for it; the error text when it threw.
  std::expected<json, std::string> value(const std::string& label, const std::string& script) {
    // Shared with the callback, which may come after a deadline has passed.
    auto got = std::make_shared<std::optional<std::expected<std::string, std::string>>>();
    if (auto asked = shell->evaluate_value(label, script, [got](auto answer) { *got = std::move(answer); }); !asked)
      return std::unexpected(asked.error().text());
    if (!pump_until([&] { return got->has_value(); }, 90s)) return std::unexpected("the page gave no value");
    if (!**got) return std::unexpected((*got)->error());
    return json::parse(***got, nullptr, false);
  }

  // Waits until `script` is true in the page, asking again as the page moves on.
  bool shows(const std::string& label, const std::string& script, std::chrono::seconds limit = 90s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto v = value(label, "(() => { try { return !!(" + script + "); } catch (e) { return false; } })()");
          v && *v == true)
        return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      pump_until([] { return false; }, 0s);
      std::this_thread::sleep_for(50ms);
    }
  }

  // Reloads the kind's page and waits until the new page is up and its start command
  // was asked again. The page being replaced goes on until the new one commits (the
  // console asks its status every second), so neither a call it makes nor what it
  // answers stands for the new page's: it is marked first, and the new page is the one
  // without the mark.
  bool reload(const Kind& kind) {
    const std::size_t before = answers.count(kind.start_command);
    if (!value(kind.label, "window.__replaced = true")) return false;
    if (!shell->reload(kind.label)) return false;
    return pump_until([&] { return answers.count(kind.start_command) > before; }, 90s) &&
           shows(kind.label, "window.__replaced === undefined");
  }

  json seen(const std::string& label) {
    auto v = value(label, "window.__smoke || null");
    return v ? *v : json();
  }
};

// The kind of window labelled `label` in the table (showing `page`, where one label
// has two rows).
Kind kind_labelled(std::string_view label, std::string_view page = {}) {
  for (Kind& kind : kinds())
    if (kind.label == label && (page.empty() || kind.page == page)) return std::move(kind);
  ADD_FAILURE() << "no window kind " << label << " " << page;
  return {};
}

// The window stands at its size with its page loaded and watched.
void open_watched(Fixture& f, const Kind& kind) {
  ASSERT_TRUE(f.shell->create_window(spec_of(kind)));
  ASSERT_TRUE(f.shell->add_start_script(kind.label, std::string(watcher)));
  // The first load ends before the watched one starts.
  ASSERT_TRUE(f.shows(kind.label, "document.documentElement.dataset.scriptsLoaded === 'true'", 90s))
      << "the page's scripts did not load";
  // The start command asked again, from the watched page.
  ASSERT_TRUE(f.reload(kind)) << kind.start_command << " never reached the dispatcher from a new page";
  ASSERT_TRUE(f.shows(kind.label, "window.__smoke && document.documentElement.dataset.scriptsLoaded === 'true'", 90s))
      << "the page's scripts did not load";
}

// (a) at its size, (b) one start command answered, (c) one event followed, (d) one cue
// played; nothing refused by the policy and no error on the way.
void check_window(const Kind& kind) {
  // Before the first web process starts: it finds its sound server through the
  // environment.
  orvane::test_support::PulseServer pulse;
  Fixture f(kind);
  open_watched(f, kind);
  if (::testing::Test::HasFatalFailure()) return;

  // (a) the page's viewport is the window's size.
  EXPECT_TRUE(f.shows(kind.label,
                      fmt::format("window.innerWidth === {} && window.innerHeight === {}", kind.width, kind.height)))
      << "inner size " << f.value(kind.label, "[window.innerWidth, window.innerHeight]").value_or(json()).dump();

  // (b) the start command's answer is on the screen.
  EXPECT_TRUE(f.shows(kind.label, kind.answered.script)) << "never showed " << kind.answered.what;

  // (c) one event from the desktop.
  if (!kind.event.empty()) {
    f.answers.set(kind.answers_before_event);
    ASSERT_TRUE(f.shell->emit(kind.event, kind.payload.dump(), kind.label));
    EXPECT_TRUE(f.shows(kind.label, kind.followed.script)) << "never showed " << kind.followed.what;
  }

  // (d) one cue: the page's own where it has one (the overlay's complete sound once the
  // words are typed), else one of the sound folder played from the served bytes.
  const bool own = !kind.cue_events.empty();
  for (const auto& [event, payload] : kind.cue_events) ASSERT_TRUE(f.shell->emit(event, payload.dump(), kind.label));
  if (own) {
    ASSERT_TRUE(f.shows(kind.label, "window.__smoke.sounds.length > 0")) << "the page played no cue";
  }
  ASSERT_TRUE(
      f.shell->evaluate(kind.label, play_served_cue(own ? "audio/dictation-cue-complete.wav" : "/audio/cue-start.wav")));
  const std::string played =
      "window.__smoke.cue && window.__smoke.cue.playing && window.__smoke.cue.resolved && "
      "Math.abs(window.__smoke.cue.duration - window.__smoke.cue.length) < 0.05";
  EXPECT_TRUE(f.shows(kind.label, played)) << "the cue did not play: " << f.seen(kind.label)["cue"].dump();
  if (own) {
    // The page's own player reaches the sound server, with the served cue's length.
    EXPECT_TRUE(f.shows(kind.label,
                        "((s) => s && s.playing && s.resolved && s.src.startsWith('data:audio/') && "
                        "Math.abs(s.duration - window.__smoke.cue.length) < 0.05)(window.__smoke.sounds[0])"))
        << "the page's own cue did not play: " << f.seen(kind.label)["sounds"].dump();
  }

  // Nothing the policy refused, nothing the page reported as an error.
  const json seen = f.seen(kind.label);
  EXPECT_EQ(seen["violations"], json::array()) << kind.label;
  EXPECT_EQ(seen["errors"], json::array()) << kind.label;
}

// The width and height a PNG file says it has (its header chunk).
std::optional<std::pair<int, int>> png_size(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[24] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!std::equal(std::begin(signature), std::end(signature), head)) return std::nullopt;
  const auto be = [&](int at) { return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3]; };
  return std::pair{be(16), be(20)};
}

// Whether a screenshot shows a page rather than one flat colour (the view's background
// before the page painted, or a transparent window): at least 1% of its pixels differ
// from its commonest colour, in at least 16 colours. Our sparest window, the terminal,
// has about 9% in some 190 colours.
bool shows_a_page(const std::filesystem::path& file) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(file.c_str());
  const bool read = cairo_surface_status(image) == CAIRO_STATUS_SUCCESS;
  std::unordered_map<std::uint32_t, std::size_t> colours;
  std::size_t pixels = 0;
  if (read) {
    cairo_surface_flush(image);
    const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        std::uint32_t pixel;
        std::memcpy(&pixel, data + static_cast<std::size_t>(y) * stride + 4 * static_cast<std::size_t>(x), 4);
        ++colours[pixel];
      }
    pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  }
  cairo_surface_destroy(image);
  std::size_t commonest = 0;
  for (const auto& [pixel, count] : colours) commonest = std::max(commonest, count);
  return pixels > 0 && colours.size() >= 16 && (pixels - commonest) * 100 >= pixels;
}

// The size a window stands at for a text size: the floating windows the desktop scales
// grow with it, the others keep theirs.
std::pair<int, int> size_at(const Kind& kind, int zoom) {
  const auto designed = desktop_windows::commands::designed_size(kind.label);
  if (!designed || !kind.answers.contains("cmd_scale_window")) return {kind.width, kind.height};
  const auto scaled = desktop_windows::commands::scaled_size(*designed, zoom);
  return {scaled.width, scaled.height};
}

// Screenshots for people to look at, in one theme: text sizes 16 and 26, English,
// Brazilian Portuguese and Chinese, set as the main window stores them.
// `name` begins the screenshots' file names: the main window's two pages share its label.
void shoot_window(const Kind& kind, const std::string& theme, const std::string& name) {
  const std::filesystem::path folder = PELLUM_UI_SCREENSHOTS_DIR;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  ASSERT_FALSE(ec) << folder << ": " << ec.message();

  // The language the desktop tells the pages follows each look.
  Kind shown = kind;
  if (shown.answers.contains("cmd_get_ui_language")) shown.answers["cmd_get_ui_language"] = "en";
  Fixture f(shown);
  open_watched(f, shown);
  if (::testing::Test::HasFatalFailure()) return;

  for (const int zoom : {16, 26})
    for (const std::string l : {"en", "pt-BR", "zh-CN"}) {
      if (shown.answers.contains("cmd_get_ui_language")) f.answers.set({{"cmd_get_ui_language", l}});
      const std::string store = fmt::format(
          "(() => {{ const s = window.localStorage; s.setItem('pellum.appearance', '{0}'); "
          "s.setItem('orvane-theme', '{0}'); s.setItem('orvane.uiZoom', '{1}'); "
          "s.setItem('orvane.ui.language', '{2}'); return true; }})()",
          theme, zoom, l);
      ASSERT_TRUE(f.value(kind.label, store)) << "local storage refused";
      // The dark-first pages follow the system's appearance instead.
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", theme == "dark", nullptr);
      ASSERT_TRUE(f.reload(kind)) << theme << " " << zoom << " " << l;
      // Loaded in the look asked for: the language, the text size where the page
      // follows it, the fonts, the pill revealed after its fit.
      const std::string ready = fmt::format(
          "document.documentElement.dataset.scriptsLoaded === 'true' && document.fonts.status === 'loaded' && "
          "!('fit' in document.documentElement.dataset) && "
          "(!window.OrvaneI18n || window.OrvaneI18n.getLocale() === '{0}') && "
          "(!document.querySelector('script[src$=\"ui-zoom.js\"]') || "
          "document.documentElement.style.getPropertyValue('--text-scale-basis') === '{1}')",
          l, zoom);
      ASSERT_TRUE(f.shows(kind.label, ready, 90s)) << theme << " " << zoom << " " << l;
      // A floating window grows with the text: the page asks for its size at load.
      const auto [width, height] = size_at(kind, zoom);
      const std::string sized = fmt::format("window.innerWidth === {} && window.innerHeight === {}", width, height);
      ASSERT_TRUE(f.shows(kind.label, sized))
          << kind.label << " at " << zoom << " is "
          << f.value(kind.label, "[window.innerWidth, window.innerHeight]").value_or(json()).dump();
      // Ready is not yet painted: a reloaded page's first frames come later, and a shot
      // taken before them is the bare background. Two animation frames have passed
      // once the second one's callback runs.
      ASSERT_TRUE(f.value(kind.label,
                          "window.__painted = false; requestAnimationFrame(() => requestAnimationFrame(() => "
                          "{ window.__painted = true; })); true"));
      ASSERT_TRUE(f.shows(kind.label, "window.__painted === true", 90s)) << "no frame was painted";
      const std::filesystem::path png = folder / fmt::format("{}-{}-z{}-{}.png", name, theme, zoom, l);
      std::filesystem::remove(png, ec);
      auto written = std::make_shared<std::optional<desktop_state::ShellResult>>();
      ASSERT_TRUE(
          f.shell->snapshot(kind.label, png, [written](desktop_state::ShellResult r) { *written = std::move(r); }));
      ASSERT_TRUE(pump_until([&] { return written->has_value(); }, 90s)) << png;
      ASSERT_TRUE(**written) << (*written)->error().text();
      const auto size = png_size(png);
      ASSERT_TRUE(size) << png << " is not a PNG";
      EXPECT_EQ(*size, std::pair(width, height)) << png;
      // Nothing of the page is cut off: it fits the window it is shown in.
      EXPECT_TRUE(f.shows(kind.label,
                          "document.documentElement.scrollWidth <= window.innerWidth && "
                          "document.documentElement.scrollHeight <= window.innerHeight",
                          5s))
          << png << " is cut off: "
          << f.value(kind.label,
                     "[document.documentElement.scrollWidth, document.documentElement.scrollHeight]")
                 .value_or(json())
                 .dump();
      EXPECT_GT(std::filesystem::file_size(png), 0u);
      EXPECT_TRUE(shows_a_page(png)) << png << " is blank";
      const json seen = f.seen(kind.label);
      EXPECT_EQ(seen["violations"], json::array()) << png;
      EXPECT_EQ(seen["errors"], json::array()) << png;
    }
}

// Each kind's check and its screenshots in each theme are tests of their own: each
// stays short on a busy machine and starts its own display.
#define WINDOW_PAGE(Name, label, page, shot)                 \
  TEST(WindowKindInTheRealShell, Name) {                     \
    REQUIRE_DISPLAY();                                       \
    ORVANE_SKIP_PULSE_UNDER_TSAN();                          \
    check_window(kind_labelled(label, page));                \
  }                                                          \
  TEST(WindowKindScreenshots, Name##Light) {                 \
    REQUIRE_DISPLAY();                                       \
    shoot_window(kind_labelled(label, page), "light", shot); \
  }                                                          \
  TEST(WindowKindScreenshots, Name##Dark) {                  \
    REQUIRE_DISPLAY();                                       \
    shoot_window(kind_labelled(label, page), "dark", shot);  \
  }
#define WINDOW_KIND(Name, label) WINDOW_PAGE(Name, label, "", label)

WINDOW_KIND(Menubar, "menubar")
WINDOW_KIND(RecordingPill, "recording-pill")
WINDOW_KIND(CallPrompt, "call-prompt")
WINDOW_KIND(MeetingPrompt, "meeting-prompt")
WINDOW_KIND(CopilotHud, "copilot-hud")
WINDOW_KIND(DictationOverlay, "dictation-overlay")
WINDOW_KIND(Palette, "palette")
WINDOW_KIND(Note, "note")
WINDOW_KIND(Libreta, "libreta")
WINDOW_KIND(Terminal, "terminal")
WINDOW_PAGE(Console, "main", "index.html", "console")
WINDOW_PAGE(MainWindow, "main", "pellum.html", "main")

}  // namespace
}  // namespace orvane::desktop_shell
