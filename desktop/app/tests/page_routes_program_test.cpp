// The real `pellum-app-dev` reached through the main window's own controls, as a person
// uses them: a page script (the development build's test hook) clicks and presses keys
// in pellum.html and reads what the page then shows, while the test reads the files.
// Renaming a meeting from its view; the folder of calendar files in Settings ›
// Calendars; a voice sample asked for without the speaker models. Under Xvfb with a
// session bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app::page_routes_program_test {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using namespace std::chrono_literals;

// What every script below begins with: the page loaded, a wait for a condition, a click
// on an element by id and a key pressed in one.
constexpr std::string_view page_kit = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const until = async (test, tries = 300) => {
  for (let i = 0; i < tries; ++i) { const seen = test(); if (seen) return seen; await wait(100); }
  return null;
};
const byId = (id) => document.getElementById(id);
const shown = (id) => { const n = byId(id); return Boolean(n) && !n.hidden && !n.closest('[hidden]'); };
const press = (node, key) => node.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
const type = (node, text) => { node.value = text; node.dispatchEvent(new Event('input', { bubbles: true })); };
await until(() => document.documentElement.dataset.scriptsLoaded === 'true');
// Goes to a place of the window: the welcome a first run shows (it may come late) is
// put off, as a person would, and the place's button pressed again until it shows.
const reach = (button, view, then = () => true) => until(() => {
  if (shown('onb-later')) byId('onb-later').click();
  if (!shown(view)) byId(button).click();
  return shown(view) && then();
});
)js";

AppHome::PageRun run_main_page(const AppHome& home, std::string_view script, const test_support::Xvfb& x) {
  return home.run_page_script(PELLUM_APP_DEV_BINARY, std::string(page_kit) + std::string(script),
                              {{"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", home.runtime_dir().string()}});
}

constexpr std::string_view sync_note =
    "---\ntitle: Sync\ntype: meeting\ndate: 2026-03-05T09:00:00Z\nstatus: complete\n---\n\n"
    "## Summary\n\nWe planned the release.\n\n## Transcript\n\n[0:01] we ship on Friday\n";

// Library, the meeting's row, Rename; an empty title refused beside the edit, Escape
// leaving the title as it was, then a new title saved with Enter; back in the Library.
constexpr std::string_view rename_script = R"js(
const row = await reach('nav-library', 'saved-view',
  () => [...document.querySelectorAll('#lib-rows .row-open')].find((b) => b.textContent.includes('Sync')));
if (!row) return { step: 'library', library: byId('saved-view').textContent };
row.click();
if (!await until(() => shown('meeting-doc') && byId('meeting-title').textContent === 'Sync')) return { step: 'open' };
const input = byId('meeting-rename-input');
byId('meeting-rename-open').click();
const editing = shown('meeting-rename-form') && !shown('meeting-title') ? input.value : null;
type(input, '   ');
press(input, 'Enter');
const refused = await until(() => byId('meeting-rename-status').dataset.tone === 'error' && byId('meeting-rename-status').textContent);
press(input, 'Escape');
const kept = { title: byId('meeting-title').textContent, form: shown('meeting-rename-form'), view: shown('meeting-doc') };
byId('meeting-rename-open').click();
type(input, 'Release review');
press(input, 'Enter');
const title = await until(() => !shown('meeting-rename-form') && byId('meeting-title').textContent === 'Release review' && 'Release review');
byId('meeting-back').click();
const listed = await until(() => shown('saved-view') && [...document.querySelectorAll('#lib-rows .row-title')].map((t) => t.textContent).join('|').includes('Release review')
  && [...document.querySelectorAll('#lib-rows .row-title')].map((t) => t.textContent));
return { step: 'done', editing, refused, kept, title, listed, left: [...document.querySelectorAll('#lib-rows .row-title')].map((t) => t.textContent) };
)js";

TEST(PageRoutesProgram, AMeetingIsRenamedFromItsViewAndTheLibraryShowsTheNewTitle) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  fs::create_directories(home.meetings());
  const fs::path note = home.meetings() / "2026-03-05-sync.md";
  std::ofstream(note) << sync_note;
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";

  const auto [report, err] = run_main_page(home, rename_script, x);
  ASSERT_TRUE(report.is_object()) << err;
  ASSERT_EQ(report.value("step", ""), "done") << report.dump();
  EXPECT_EQ(report["editing"], "Sync") << report.dump();
  EXPECT_NE(report.value("refused", "").find("new title is empty"), std::string::npos) << report.dump();
  EXPECT_EQ(report["kept"], (nlohmann::json{{"title", "Sync"}, {"form", false}, {"view", true}})) << report.dump();
  EXPECT_EQ(report["title"], "Release review") << report.dump() << err;
  EXPECT_TRUE(report["listed"].is_array()) << report.dump();

  // The note moved to the new title's name and says the new title; the old name is gone.
  EXPECT_FALSE(fs::exists(note));
  std::string renamed;
  for (const auto& entry : fs::directory_iterator(home.meetings()))
    if (entry.path().extension() == ".md") renamed = testing::slurp(entry.path());
  EXPECT_NE(renamed.find("title: \"Release review\"\n"), std::string::npos) << renamed;
}

// Settings › Calendars, the row of the calendar files: where it reads and that the folder
// is missing; Open folder; then the calendar the test puts there once the file manager
// was asked to show the folder.
constexpr std::string_view calendar_files_script = R"js(
const text = (id) => byId(id).textContent.replace(/\s+/g, ' ').trim();
const row = () => ({ pill: text('cal-files-pill'), line: text('cal-files-line'), folder: text('cal-files-folder'),
  calendars: [...document.querySelectorAll('#cal-files-calendars li')].map((li) => li.textContent), switched: byId('cal-files-switch').checked });
const nav = () => document.querySelector('#set-nav-list [data-section="calendars"]');
if (!await reach('sidebar-settings', 'settings-view', () => nav())) return { step: 'settings' };
nav().click();
const before = await until(() => shown('cal-files-row') && text('cal-files-folder') && row());
if (!before) return { step: 'row', panel: byId('panel-calendars').textContent };
byId('cal-files-open').click();
// The watch reports the new file; Refresh asks at once too, as a person would.
const after = await until(() => {
  if (shown('today-refresh')) byId('today-refresh').click();
  const seen = row();
  return seen.calendars.includes('Home') && seen;
}, 900);
return { step: 'done', before, after: after || row(), status: shown('cal-files-status') ? text('cal-files-status') : '' };
)js";

constexpr std::string_view home_calendar =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Pellum tests//EN\r\nX-WR-CALNAME:Home\r\nEND:VCALENDAR\r\n";

TEST(PageRoutesProgram, SettingsCalendarsShowsTheFolderOfCalendarFilesAndOpensIt) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  // The file manager: the folder it was asked to show, in a log.
  const fs::path bin = home.root() / "bin";
  const fs::path opened = home.root() / "opened.log";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const fs::path script = home.root() / "calendar-files.js";
  std::ofstream(script) << testing::page_call_prelude << page_kit << calendar_files_script;

  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PATH", bin.string() + ":/usr/bin:/bin"},
                         {"PELLUM_DEV_PAGE_SCRIPT", script.string()}});
  ASSERT_GT(app.pid, 0);
  const fs::path folder = home.data() / "calendars";
  // Once the folder was opened, a calendar is put in it.
  const bool shown = testing::wait_for([&] { return fs::exists(opened) && !testing::slurp(opened).empty(); }, 120s);
  if (shown && fs::is_directory(folder)) std::ofstream(folder / "home.ics") << home_calendar;
  std::string err;
  const auto line = testing::page_script_line(app.err, err, 120s);
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  ASSERT_TRUE(line) << err;
  const auto report = nlohmann::json::parse(*line, nullptr, false);
  ASSERT_TRUE(report.is_object()) << *line;
  ASSERT_EQ(report.value("step", ""), "done") << report.dump();

  // Before: the real folder, said to be missing, with what to put there.
  const auto& before = report["before"];
  EXPECT_EQ(before["folder"], folder.string()) << report.dump();
  EXPECT_NE(before.value("line", "").find("doesn’t exist yet"), std::string::npos) << report.dump();
  EXPECT_NE(before.value("line", "").find(".ics"), std::string::npos) << report.dump();
  // Open folder made it, owner-only, turned the source on and showed it.
  ASSERT_TRUE(shown) << err;
  EXPECT_EQ(testing::slurp(opened), folder.string() + "\n");
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(report["status"], "") << report.dump();
  // After: the calendar put there is listed under the folder.
  const auto& after = report["after"];
  EXPECT_EQ(after["calendars"], nlohmann::json::array({"Home"})) << report.dump() << err;
  EXPECT_EQ(after["switched"], true) << report.dump();
  EXPECT_EQ(after["line"], "1 calendar") << report.dump();
}

// Settings › People & Voice without speaker models: Record a sample, then the error's
// way to the speaker setup, which says the files go in by hand.
constexpr std::string_view voice_script = R"js(
const text = (id) => byId(id).textContent.replace(/\s+/g, ' ').trim();
const nav = (section) => document.querySelector(`#set-nav-list [data-section="${section}"]`);
if (!await reach('sidebar-settings', 'settings-view', () => nav('people'))) return { step: 'settings' };
nav('people').click();
const missing = await until(() => shown('voice-models') && [...byId('voice-models-files').children].map((item) => item.textContent));
if (!missing) return { step: 'people', pill: text('voice-pill') };
const card = { missing, folder: text('voice-models-folder'), pill: text('voice-pill'),
               passage: shown('voice-passage'), session: shown('voice-session') };
// The way on is the speaker setup, which says the files cannot come from here and names
// the same files and folder.
nav('ai').click();
const line = await until(() => shown('set-speaker-models') && text('set-speaker-line'));
const speaker = line && { line, files: [...byId('set-speaker-models-files').children].map((item) => item.textContent),
                          folder: text('set-speaker-models-folder'), download: shown('set-speaker-download') };
return { step: 'done', card, speaker };
)js";

TEST(PageRoutesProgram, AVoiceSampleWithoutSpeakerModelsSaysWhatIsMissingBeforeAnyReading) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";

  const auto [report, err] = run_main_page(home, voice_script, x);
  ASSERT_TRUE(report.is_object()) << err;
  ASSERT_EQ(report.value("step", ""), "done") << report.dump();
  // Said before anything is recorded: the model files that are missing and the folder
  // they go in, as a state of the card; no reading is asked for.
  const auto& card = report["card"];
  ASSERT_FALSE(card["missing"].empty()) << report.dump();
  for (const auto& file : card["missing"]) EXPECT_TRUE(file.get<std::string>().ends_with(".onnx")) << file;
  EXPECT_TRUE(card.value("folder", "").starts_with(home.data().string())) << report.dump();
  EXPECT_EQ(card["pill"], "Needs speaker models") << report.dump();
  EXPECT_EQ(card["passage"], false);
  EXPECT_EQ(card["session"], false);
  // This build pins no model addresses: the speaker setup offers no download, says so,
  // and names what to copy where.
  const auto& speaker = report["speaker"];
  ASSERT_TRUE(speaker.is_object()) << report.dump();
  EXPECT_EQ(speaker["line"],
            "Pellum can’t download speaker models in this version. Put the files below in the models folder, then "
            "choose Check again.")
      << report.dump();
  EXPECT_EQ(speaker["download"], false) << report.dump();
  EXPECT_EQ(speaker["files"], card["missing"]) << report.dump();
  EXPECT_EQ(speaker["folder"], card["folder"]) << report.dump();
}

}  // namespace
}  // namespace orvane::desktop_app::page_routes_program_test
