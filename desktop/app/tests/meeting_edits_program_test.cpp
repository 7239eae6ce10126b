// The real `pellum-app-dev` changes a library note as the meeting view does: a page
// script (the development build's test hook) edits its summary, adds a post-meeting
// line, confirms a speaker, remembers the name and re-summarizes the note against a
// loopback stand-in for the local model server, all through the main window's bridge.
// Under Xvfb with a session bus. And the release `pellum-app`'s console, pressed as an
// assistive technology presses it, re-summarizes a note whose Summary the user changed
// in another editor: the change stays, and the report says so.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "window_shots.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using namespace std::chrono_literals;

constexpr std::string_view note_text =
    "---\ntitle: Sync\ntype: meeting\ndate: 2026-03-05T09:00:00Z\nstatus: complete\nspeaker_map:\n"
    "- speaker_label: SPEAKER_1\n  name: Speaker 1\n  confidence: low\n  source: diarization\n---\n\n"
    "## Summary\n\nWe planned the release.\n\n## Transcript\n\n[SPEAKER_1 0:01] we ship on Friday\n";

// `path` is set before this runs.
constexpr std::string_view edits_script = R"js(
const edited = await call('cmd_update_meeting_section',
  { path, heading: 'Summary', expected: 'We planned the release.', content: 'We ship on Friday.' });
const stale = await call('cmd_update_meeting_section',
  { path, heading: 'Summary', expected: 'We planned the release.', content: 'Something else.' });
const annotated = await call('cmd_annotate_meeting', { path, text: 'Call Ana about the deck' });
const resummarized = await call('cmd_resummarize_meeting', { path, languageOverride: 'auto' });
const confirmed = await call('cmd_confirm_speaker', { meetingPath: path, speakerLabel: 'SPEAKER_1', name: 'Ana' });
const remembered = await call('cmd_remember_vocabulary_person', { name: 'Ana' });
const detail = await call('cmd_get_meeting_detail', { path });
return { edited, stale, annotated, confirmed, remembered, resummarized,
         speakers: detail.answer ? detail.answer.speaker_map : detail };
)js";

TEST(MeetingEditsProgram, TheMeetingViewsChangesReachTheNoteThroughTheProgram) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  std::atomic<int> asked{0};
  test_support::LoopbackServer model;
  model.server().Post("/api/generate", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    const nlohmann::json answer = {{"response", "KEY POINTS:\n- We ship on Friday [0:01]\n"}, {"done", true}};
    res.set_content(answer.dump(), "application/json");
  });
  model.start();
  fs::create_directories(home.meetings());
  const fs::path note = home.meetings() / "2026-03-05-sync.md";
  std::ofstream(note) << note_text;
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n"
                               << "[summarization]\nengine = \"ollama\"\nollama_url = \"" << model.url() << "\"\n";

  const std::string script = "const path = " + nlohmann::json(note.string()).dump() + ";\n" + std::string(edits_script);
  const auto [report, err] = home.run_page_script(
      PELLUM_APP_DEV_BINARY, script, {{"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", home.runtime_dir().string()}});
  model.stop();
  ASSERT_TRUE(report.is_object()) << err;

  EXPECT_EQ(report["edited"], nlohmann::json({{"answer", nullptr}})) << report.dump();
  EXPECT_NE(report["stale"].value("error", "").find("These notes changed since you started editing."),
            std::string::npos)
      << report.dump();
  EXPECT_EQ(report["annotated"], nlohmann::json({{"answer", nullptr}})) << report.dump();
  EXPECT_EQ(report["confirmed"], nlohmann::json({{"answer", "Confirmed: SPEAKER_1 = Ana"}})) << report.dump();
  EXPECT_EQ(report["remembered"]["answer"].value("canonical", ""), "Ana") << report.dump();
  EXPECT_TRUE(fs::exists(home.data() / "vocabulary.toml"));

  // The re-summarize kept the section the user wrote and reached the model.
  const auto& run = report["resummarized"]["answer"];
  ASSERT_TRUE(run.is_object()) << report.dump() << err;
  EXPECT_EQ(run.value("applied", false), true) << run.dump();
  EXPECT_EQ(run["keptEdited"], nlohmann::json({"Summary"})) << run.dump();
  EXPECT_GT(asked.load(), 0);
  const std::string text = testing::slurp(note);
  EXPECT_NE(text.find("## Summary\n\nWe ship on Friday.\n"), std::string::npos) << text;
  EXPECT_NE(text.find(", post-meeting] Call Ana about the deck\n"), std::string::npos) << text;

  // The meeting view reads the confirmed name over the note's speaker map.
  ASSERT_TRUE(report["speakers"].is_array()) << report.dump();
  ASSERT_EQ(report["speakers"].size(), 1u) << report.dump();
  EXPECT_EQ(report["speakers"][0].value("name", ""), "Ana") << report.dump();
}

TEST(MeetingEditsProgram, ResummarizeKeepsASummaryChangedInAnotherEditor) {
  test_support::AtspiDesktop desktop;
  // Under a window manager, as a user's desktop runs it: it gives the windows the keyboard.
  test_support::WindowManager manager(desktop.display());
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  std::atomic<int> asked{0};
  test_support::LoopbackServer model;
  model.server().Post("/api/generate", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    const nlohmann::json answer = {
        {"response", "KEY POINTS:\n- The release moves to Monday [0:01]\n\nACTION ITEMS:\n- Ana: tag the build [0:01]\n"},
        {"done", true}};
    res.set_content(answer.dump(), "application/json");
  });
  model.start();
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n"
                               << "[summarization]\nengine = \"ollama\"\nollama_url = \"" << model.url() << "\"\n";
  // The note as Pellum writes it, then a line added to its Summary in another editor.
  note::markdown::Frontmatter fm;
  fm.title = "Release sync";
  fm.date = *note::markdown::parse_frontmatter_local_datetime("2026-03-05T09:00:00Z");
  fm.status = note::markdown::OutputStatus::Complete;
  auto written = note::markdown::render_markdown(
      fm, "[0:01] Ana: we ship on Friday", std::string_view("- We ship on Friday [0:01]\n\n## Action Items\n\n- [ ] @Ana: write the notes"),
      std::nullopt, std::nullopt);
  ASSERT_TRUE(written) << written.error().text();
  std::string text = *written;
  const std::string mine = "- Ask legal about the Friday launch";
  text.insert(text.find("\n\n## Action Items"), "\n" + mine);
  const fs::path note = home.meetings() / "release.md";
  std::ofstream(note) << text;

  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard x(desktop.display());
  // The console from the File menu, its first-run card put off, the meeting's row and
  // Enter, then Resummarize pressed twice (it asks first).
  const std::string console = "Pellum Console";
  std::string feedback;
  const bool reported = testing::wait_for(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        if (testing::words_of_id(app.pid, "detail-title").find("Release sync") == std::string::npos) {
          testing::press_accessible_id(app.pid, "app-open-console");
          testing::press_in_window(app.pid, console, "Not now");
          if (testing::focus_in_window(app.pid, console, "Release sync"))
            if (const auto window = testing::managed_titled(manager, console);
                window && testing::made_active(manager, *window))
              x.chord({0xff0d});
          return false;
        }
        // The second press confirms: made only once the button asks for it.
        if (asked.load() == 0) {
          testing::press_id(app.pid, "detail-resummarize");
          if (testing::wait_for([&] {
                return testing::words_of_id(app.pid, "detail-resummarize").find("Confirm?") != std::string::npos;
              })) {
            testing::press_id(app.pid, "detail-resummarize");
            testing::wait_for([&] { return asked.load() > 0; });
          }
        }
        feedback = testing::window_words(app.pid, console);
        return feedback.find("Kept your edits") != std::string::npos;
      },
      240s);
  model.stop();
  ASSERT_TRUE(reported) << "asked " << asked.load() << "\n" << feedback;
  // The report names what it wrote anew and what it kept, and the kept section is not
  // among the replaced.
  EXPECT_NE(feedback.find("replaced Action Items. Kept your edits to Summary."), std::string::npos) << feedback;
  const std::string after = testing::slurp(note);
  EXPECT_NE(after.find(mine), std::string::npos) << after;
  EXPECT_NE(after.find("tag the build"), std::string::npos) << "the section left alone is the new pass's: " << after;
}

}  // namespace
}  // namespace orvane::desktop_app
