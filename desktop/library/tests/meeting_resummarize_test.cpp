// The library's re-summarize command against a loopback model server standing in for
// the local summary provider: the refusals that run nothing, a run that rewrites the
// note, clears its retry and settles the latest-output notice, a note the user saved
// while the model ran, and the slot free after a regeneration that throws. Beside them,
// the run's summary and the notice's rules as tables.
#include "orvane/desktop_library/meeting_resummarize.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/pipeline/summary_retry.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::desktop_library::commands {

using desktop_state::LatestOutput;

namespace {

namespace fs = std::filesystem;
namespace retry = pipeline::summary_retry;
using test_support::write_text;

constexpr std::string_view sentence =
    "Your transcript and any written notes were saved. The summary is incomplete. Open the meeting to review or retry.";

std::string weekly_note(std::string_view status = "complete") {
  return "---\ntitle: Weekly\ntype: meeting\ndate: 2025-03-04T10:00:00+01:00\nstatus: " + std::string(status) +
         "\nattendees:\n- Ana\n---\n\n## Notes\n\nbudget first\n\n## Transcript\n\n[0:01] Ana: we ship on Friday\n";
}

const std::string model_answer =
    "KEY POINTS:\n- We ship on Friday [0:01]\nACTION ITEMS:\n- @Ana: send the deck [0:01]\n";

struct ResummarizeRig {
  test_support::TempDir root;
  fs::path home = fs::canonical(root.path()) / "home";
  fs::path meetings = home / "meetings";
  fs::path note = meetings / "2025-03-04-weekly.md";
  fs::path config = home / "config.toml";
  test_support::ScopedEnv home_env{"HOME", home.string()};
  test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", (home / ".orvane").string()};
  test_support::LoopbackServer model;
  std::atomic<int> calls = 0;
  std::function<void()> while_answering;
  desktop_state::AppState state = desktop_state::make_app_state({}, {}, {});
  ResummarizeMeetingServices services;

  ResummarizeRig() {
    fs::create_directories(meetings);
    fs::create_directories(home / ".orvane");
    write_text(note, weekly_note());
    model.server().Post("/api/generate", [this](const httplib::Request&, httplib::Response& res) {
      ++calls;
      if (while_answering) while_answering();
      res.set_content(nlohmann::json{{"response", model_answer}, {"done", true}}.dump(), "application/json");
    });
    model.start();
    write_settings();
    services.settings = std::make_shared<const desktop_state::Settings>(config);
  }
  ~ResummarizeRig() { model.stop(); }

  void write_settings() {
    write_text(config, "output_dir = \"" + meetings.string() + "\"\n\n[summarization]\nengine = \"ollama\"\n" +
                           "ollama_url = \"" + model.url() + "\"\n");
  }
  std::string text() const { return base::util::read_file(note).value_or("<unreadable>"); }
  desktop_dispatch::Answer run(const fs::path& path, std::optional<std::string> language = std::nullopt,
                               std::optional<std::string> template_choice = std::nullopt) {
    return resummarize_meeting(state, services, path.string(), language, template_choice);
  }
  std::vector<fs::path> backups() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(meetings))
      if (entry.path().filename().string().find(".pre-resummarize.") != std::string::npos)
        found.push_back(entry.path());
    return found;
  }
  bool retry_pending() const {
    auto queue = retry::load_queue();
    return queue && std::ranges::any_of(queue->entries, [&](const retry::RetryEntry& e) { return e.path == note; });
  }
};

nlohmann::json error_of(const desktop_dispatch::Answer& answer) {
  EXPECT_FALSE(answer.ok) << answer.json;
  return nlohmann::json::parse(answer.json);
}

TEST(ResummarizeMeeting, RefusalsRunNothingAndChangeNothing) {
  ResummarizeRig rig;
  struct Case {
    std::string name;
    std::function<void(ResummarizeRig&)> arrange;
    fs::path path;
    std::optional<std::string> language;
    std::optional<std::string> template_choice;
    std::string code;
    std::string detail;
  };
  const std::string outside = (rig.home / "elsewhere.md").string();
  write_text(outside, weekly_note());
  const std::vector<Case> cases = {
      {"broken settings", [](ResummarizeRig& r) { write_text(r.config, "output_dir = [broken\n"); }, rig.note,
       std::nullopt, std::nullopt, "summary.config_unreadable", "configuration_parse"},
      {"unknown language", {}, rig.note, "klingon", std::nullopt, "app.unknown",
       "\u201cklingon\u201d isn\u2019t a language Pellum knows. Pick one from the list."},
      {"template not offered",
       {},
       rig.note,
       std::nullopt,
       "standup",
       "app.unknown",
       "Choose General, 1:1, Customer call or Interview."},
      {"note outside the library",
       {},
       outside,
       std::nullopt,
       std::nullopt,
       "app.unknown",
       "~/elsewhere.md is outside the meetings directory ~/meetings"},
      {"another change runs",
       {},
       rig.note,
       std::nullopt,
       std::nullopt,
       "summary.busy",
       "another regeneration is running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.write_settings();
    if (c.arrange) c.arrange(rig);
    std::optional<desktop_state::commands::ResummarizeGuard> other;
    if (c.code == "summary.busy")
      other = std::move(*desktop_state::commands::claim_resummarize_slot(rig.state.resummarize_slot, "/x/Retro.md"));
    const nlohmann::json error = error_of(rig.run(c.path, c.language, c.template_choice));
    EXPECT_EQ(error["code"], c.code);
    EXPECT_EQ(error["detail"], c.detail);
    EXPECT_EQ(rig.state.resummarize_slot->path, other ? std::optional<fs::path>("/x/Retro.md") : std::nullopt);
  }
  EXPECT_EQ(rig.calls, 0);
  EXPECT_EQ(rig.text(), weekly_note());
  EXPECT_TRUE(rig.backups().empty());
}

TEST(ResummarizeMeeting, ARunRewritesTheNoteClearsItsRetryAndSettlesTheNotice) {
  ResummarizeRig rig;
  retry::note_pipeline_failure(rig.note, "summary.rate_limited");
  ASSERT_TRUE(rig.retry_pending());
  rig.state.latest_output->set(
      LatestOutput{"warning", "Weekly", rig.note.string(), std::string(sentence), "job-1"});

  const desktop_dispatch::Answer answer = rig.run(rig.note, "auto", "meeting");
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto summary = nlohmann::ordered_json::parse(answer.json);
  std::vector<std::string> keys;
  for (const auto& [key, value] : summary.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"path", "applied", "backup", "engine", "mode", "template", "sectionsReplaced",
                                      "sectionsWritten", "durationMs", "mergeNotes", "keptEdited", "refreshWarnings"}));
  EXPECT_EQ(summary["path"], rig.note.string());
  EXPECT_EQ(summary["applied"], true);
  EXPECT_EQ(summary["engine"], "ollama");
  EXPECT_EQ(summary["template"], "meeting");
  EXPECT_EQ(summary["sectionsWritten"], nlohmann::json({"Summary", "Action Items"}));
  ASSERT_EQ(rig.backups().size(), 1u);
  EXPECT_EQ(summary["backup"], rig.backups()[0].string());
  EXPECT_EQ(base::util::read_file(rig.backups()[0]).value_or(""), weekly_note());

  EXPECT_GE(rig.calls, 1);
  EXPECT_NE(rig.text().find("## Action Items\n\n- [ ] send the deck\n"), std::string::npos) << rig.text();
  EXPECT_NE(rig.text().find("## Notes\n\nbudget first\n"), std::string::npos) << rig.text();
  EXPECT_FALSE(rig.retry_pending());
  EXPECT_EQ(rig.state.latest_output->get(), std::nullopt);  // the note is whole now: nothing left to say
  EXPECT_FALSE(rig.state.resummarize_slot->path);
}

// The user saves the note in an editor while the model answers: the run is refused, the
// note keeps the user's bytes, and nothing the run would have settled is touched.
TEST(ResummarizeMeeting, TheNoteChangedMeanwhileIsLeftAsTheUserSavedIt) {
  ResummarizeRig rig;
  const std::string saved = weekly_note() + "\nmy own line\n";
  rig.while_answering = [&] { write_text(rig.note, saved); };
  retry::note_pipeline_failure(rig.note, "summary.rate_limited");
  const LatestOutput notice{"warning", "Weekly", rig.note.string(), std::string(sentence), std::nullopt};
  rig.state.latest_output->set(notice);
  std::optional<std::string> classified;
  rig.services.summary_error_code = [&](const ResummarizeError& error, const config::Config& config) {
    classified = error.text();
    EXPECT_EQ(config.summarization.engine, "ollama");
    return UserError::make("summary.changed_while_writing", std::nullopt, error.text());
  };

  const nlohmann::json error = error_of(rig.run(rig.note));
  EXPECT_EQ(error["code"], "summary.changed_while_writing");
  EXPECT_EQ(error["detail"], "file changed while summarizing — save your editor and re-run");
  EXPECT_EQ(classified, "file changed while summarizing — save your editor and re-run");
  EXPECT_EQ(rig.text(), saved);
  EXPECT_TRUE(rig.backups().empty());
  EXPECT_TRUE(rig.retry_pending());
  EXPECT_EQ(rig.state.latest_output->get(), notice);
  EXPECT_FALSE(rig.state.resummarize_slot->path);
}

TEST(ResummarizeMeeting, WhatTheRunIsGivenAndARunThatThrows) {
  ResummarizeRig rig;
  std::optional<std::pair<std::string, ResummarizeOptions>> given;
  bool slot_held = false;
  rig.services.regenerate = [&](const fs::path& note, const config::Config& config,
                                const ResummarizeOptions& options) -> Regeneration {
    given = {config.summarization.language, options};
    slot_held = rig.state.resummarize_slot->path == note;
    ResummarizeOutcome preview;
    preview.path = note;
    return preview;
  };
  retry::note_pipeline_failure(rig.note, "summary.rate_limited");
  const LatestOutput notice{"warning", "Weekly", rig.note.string(), std::string(sentence), std::nullopt};
  rig.state.latest_output->set(notice);
  const std::string settings = base::util::read_file(rig.config).value_or("");

  const desktop_dispatch::Answer answer = rig.run(rig.meetings / "." / rig.note.filename(), " DE ", "1-on-1");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(nlohmann::json::parse(answer.json)["applied"], false);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->first, "de");
  EXPECT_EQ(given->second.template_slug, "1-on-1");
  EXPECT_TRUE(given->second.apply);
  EXPECT_FALSE(given->second.ingest);
  EXPECT_TRUE(slot_held);
  EXPECT_EQ(base::util::read_file(rig.config).value_or(""), settings);
  // Nothing was written, yet the retry is done with; the notice waits for a written run.
  EXPECT_FALSE(rig.retry_pending());
  EXPECT_EQ(rig.state.latest_output->get(), notice);

  rig.services.regenerate = [](const fs::path&, const config::Config&, const ResummarizeOptions&) -> Regeneration {
    throw std::runtime_error("model thread lost");
  };
  const nlohmann::json error = error_of(rig.run(rig.note));
  EXPECT_EQ(error["code"], "app.unknown");
  EXPECT_EQ(error["detail"], "resummarize task failed: model thread lost");
  EXPECT_FALSE(rig.state.resummarize_slot->path);
}

TEST(ResummarizeResponse, SectionsWrittenAndMergeNotes) {
  using jobs::resummarize::MergeOutcome;
  ResummarizeOutcome outcome;
  outcome.path = "/m/a.md";
  outcome.new_ai_body =
      "We ship.\n\n## Decisions\n\n- Friday\n\n## Action Items\n\n- a\n\n## Action Items\n\n- b\n\n\n";
  outcome.merge_notes = {
      {"Ship", MergeOutcome{MergeOutcome::Carried{}}, "decision"},
      {"Deck", MergeOutcome{MergeOutcome::CarriedWithConflict{"due kept as 2025-03-07"}}, "action_item"},
      {"Room", MergeOutcome{MergeOutcome::Kept{}}, "action_item"},
      {"Old", MergeOutcome{MergeOutcome::Dropped{}}, "action_item"},
      {"Twice", MergeOutcome{MergeOutcome::Ambiguous{}}, "decision"}};
  const json::Json out = resummarize_response(outcome);
  EXPECT_EQ(out["sectionsWritten"], json::Json({"Summary", "Decisions", "Action Items"}));
  EXPECT_EQ(out["backup"], nullptr);
  EXPECT_EQ(out["template"], nullptr);
  EXPECT_EQ(out["refreshWarnings"], json::Json::array());
  const std::vector<std::pair<std::string, json::Json>> notes = {{"carried", nullptr},
                                                                 {"carried-with-conflict", "due kept as 2025-03-07"},
                                                                 {"kept-unmatched", nullptr},
                                                                 {"dropped", nullptr},
                                                                 {"ambiguous", nullptr}};
  ASSERT_EQ(out["mergeNotes"].size(), notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(out["mergeNotes"][i]["disposition"], notes[i].first);
    EXPECT_EQ(out["mergeNotes"][i]["detail"], notes[i].second);
  }
  EXPECT_EQ(out["mergeNotes"][1]["kind"], "action_item");
  EXPECT_EQ(out["mergeNotes"][1]["previous"], "Deck");
}

TEST(IncompleteSummaryNotice, SettlesOnlyItsOwnNoticeByTheNoteAsItIsNow) {
  test_support::TempDir dir;
  const fs::path note = dir.path() / "weekly.md";
  const std::string other = (dir.path() / "other.md").string();
  const std::string review =
      "Your notes and transcript were saved. Some processing needs review. Open the meeting to check.";
  struct Case {
    std::string status;  // of the note now
    LatestOutput before;
    std::optional<std::string> after;  // the message kept, none when the record goes
  };
  const std::string mine = note.string();
  const std::vector<Case> cases = {
      {"complete", {"warning", "W", mine, std::string(sentence), std::nullopt}, std::nullopt},
      {"complete", {"warning", "W", mine, std::string(sentence) + "  Mic was muted. ", std::nullopt}, "Mic was muted."},
      {"degraded", {"warning", "W", mine, std::string(sentence), std::nullopt}, review},
      {"degraded",
       {"warning", "W", mine, std::string(sentence) + " Mic was muted.", std::nullopt},
       review + " Mic was muted."},
      {"transcript-only", {"warning", "W", mine, std::string(sentence), std::nullopt}, std::string(sentence)},
      {"complete", {"warning", "W", other, std::string(sentence), std::nullopt}, std::string(sentence)},
      {"complete", {"saved", "W", mine, std::string(sentence), std::nullopt}, std::string(sentence)},
      {"complete", {"warning", "W", mine, "The summary is incomplete.", std::nullopt}, "The summary is incomplete."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status + " / " + c.before.kind + " / " + c.before.detail);
    write_text(note, weekly_note(c.status));
    desktop_state::Guarded<std::optional<LatestOutput>> slot(c.before);
    incomplete_summary_notice(slot, note);
    const auto now = slot.get();
    if (!c.after) {
      EXPECT_EQ(now, std::nullopt);
      continue;
    }
    ASSERT_TRUE(now);
    EXPECT_EQ(now->detail, *c.after);
    EXPECT_EQ(now->kind, c.before.kind);
    EXPECT_EQ(now->path, c.before.path);
  }
  desktop_state::Guarded<std::optional<LatestOutput>> empty;
  incomplete_summary_notice(empty, note);
  EXPECT_EQ(empty.get(), std::nullopt);
}

}  // namespace
}  // namespace orvane::desktop_library::commands
