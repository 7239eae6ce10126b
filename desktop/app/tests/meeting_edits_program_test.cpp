// The real `pellum-app-dev` changes a library note as the meeting view does: a page
// script (the development build's test hook) edits its summary, adds a post-meeting
// line, confirms a speaker, remembers the name and re-summarizes the note against a
// loopback stand-in for the local model server, all through the main window's bridge.
// Under Xvfb with a session bus.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;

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

}  // namespace
}  // namespace orvane::desktop_app
