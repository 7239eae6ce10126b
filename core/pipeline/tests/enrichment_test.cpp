// Both enrichments on a real transcript-first note in a temporary meetings folder: a
// stub diarizer, a stub summarizer and a stub title model; a second process holds
// the note's lock where a test needs it.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/pipeline/summary_retry.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/events/insights.hpp"
#include "orvane/notes/daily_notes.hpp"
#include "orvane/pipeline/enrichment.hpp"
#include "orvane/events_automations/after_write_hooks.hpp"
#include "orvane/knowledge_ingest/after_write_hook.hpp"
#include "orvane/notes/after_write_hooks.hpp"
#include "orvane/summarize/knowledge_extract.hpp"
#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/transcribe/vocabulary.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;
using note::markdown::ContentType;
using note::markdown::OutputStatus;

// What the two enrichment schedules leave, as these tests read it: the note, and on the
// notes-first road what the deferred pass needs.
struct NotesFirst {
  SpeakerPassInput pass;
  note::markdown::WriteResult written;
};
struct Classic {
  note::markdown::WriteResult written;
};
using NotesFirstOutcome = std::expected<std::variant<NotesFirst, Classic>, OrvaneError>;

// The test's own artifact, lent to a run for its length.
std::shared_ptr<const TranscriptArtifact> lent(const TranscriptArtifact& artifact) {
  return {std::shared_ptr<const TranscriptArtifact>(), &artifact};
}

// Stage 1 speakers, 2 summary, 3 saving.
StageReporter numbered(std::function<void(int)> report) {
  return [report = std::move(report)](PipelineStage stage) {
    if (stage == PipelineStage::Diarizing) report(1);
    if (stage == PipelineStage::Summarizing) report(2);
    if (stage == PipelineStage::Saving) report(3);
  };
}

class StubDiarizer final : public SpeakerDiarizer {
 public:
  SourceDiarization stems(const fs::path&, const config::Config&, const TranscriptWindows&) override {
    calls.push_back("stems");
    return result;
  }
  SourceDiarization ml(const fs::path&, const config::Config&, const TranscriptWindows&) override {
    calls.push_back("ml");
    return result;
  }
  SourceDiarization result;
  std::vector<std::string> calls;
};

speakers::diarize::DiarizationResult two_speakers() {
  speakers::diarize::DiarizationResult result;
  result.segments = {{"SPEAKER_0", 0.0, 4.5}, {"SPEAKER_1", 4.5, 12.0}};
  result.num_speakers = 2;
  result.stem_attributed = true;
  result.capture_check = true;
  return result;
}

summarize::SummaryReport good_summary() {
  note::StructuredSummary summary;
  summary.key_points = {"Launch moves to Friday"};
  summary.action_items = {"@SPEAKER_1: send the deck"};
  summary.decisions = {"Launch on Friday"};
  summarize::SummaryReport report;
  report.summary = summary;
  return report;
}

std::vector<nlohmann::json> step_lines(const fs::path& log, std::string_view step) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      if (auto json = nlohmann::json::parse(line); json.value("step", "") == step) lines.push_back(json);
  return lines;
}

// Stands in for the vault copy: it reads the note's final text, so it waits for a
// deferred speaker pass and is skipped while someone else keeps the note's lock.
class VaultProbe final : public note::AfterWriteHook {
 public:
  explicit VaultProbe(std::vector<fs::path>& copies) : copies_(copies) {}
  std::string_view name() const override { return "vault probe"; }
  note::AfterWriteTiming timing() const override { return note::AfterWriteTiming::Final; }
  bool reads_note_file() const override { return true; }
  std::expected<void, note::AfterWriteError> run(const note::WrittenNote& note) const override {
    copies_.push_back(note.path);
    return {};
  }

 private:
  std::vector<fs::path>& copies_;
};

class Enrichment : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(meetings);
    config.output_dir = meetings;
    config.transcription.min_words = 3;
    config.summarization.engine = "ollama";
    config.transcription.engine = "whisper";
    config.vault.enabled = true;
    std::ofstream(audio) << "RIFF";
    diarizer.result = two_speakers();
    services.attribution_engines = std::make_shared<const AttributionEngines>();
    services.summarizer.summarize = [this](const summarize::SummaryRequest& request) {
      summarized.emplace_back(request.transcript);
      return summary;
    };
    services.summarizer.refine_title = [this](const auto&, const summarize::TitleInput&)
        -> std::expected<summarize::TitleRefinement, ServiceError> {
      if (!refined_title) return std::unexpected(ServiceError::Failed{"no model"});
      return summarize::TitleRefinement{*refined_title, "stub", 10};
    };
    services.after_write.push_back(std::make_shared<VaultProbe>(vault_copies));
  }

  TranscriptArtifact artifact(ContentType type = ContentType::Meeting,
                              std::string transcript = "[0:00] We need to plan the launch\n[0:05] I will send the deck\n") {
    TranscriptArtifactInput in;
    in.audio = audio;
    in.type = type;
    in.transcript = std::move(transcript);
    in.stats.audio_secs = 12;
    in.context.recording_start = base::timefmt::local_from_unix(1714642200);
    in.context.calendar_event = event;
    PipelineServices none;
    auto written = write_transcript_artifact(std::move(in), config, none);
    EXPECT_TRUE(written) << written.error().text();
    return std::move(*written);
  }

  std::function<void(int)> reporter() {
    return [this](int stage) { stages.push_back(stage); };
  }

  // The engines with the fixture's diarizer.
  PipelineServices engines() {
    PipelineServices out = services;
    out.diarizer = std::shared_ptr<SpeakerDiarizer>(std::shared_ptr<SpeakerDiarizer>(), &diarizer);
    return out;
  }

  std::expected<note::markdown::WriteResult, OrvaneError> classic(const TranscriptArtifact& a,
                                                            std::optional<std::string> entry = std::nullopt,
                                                            std::function<void(int)> report = {}) {
    MeetingRun run = enrichment_run(audio, lent(a), config, context, job_road_schedule,
                                    numbered(report ? std::move(report) : reporter()));
    run.input.entry_capability = std::move(entry);
    if (auto done = advance(run, engines(), jobs::RunStage::AfterWrite); !done) return std::unexpected(done.error());
    return run.written;
  }
  NotesFirstOutcome notes_first_road(const TranscriptArtifact& a, const fs::path& at) {
    MeetingRun run = enrichment_run(at, lent(a), config, context, notes_first_schedule, numbered(reporter()));
    if (auto done = advance(run, engines(), jobs::RunStage::AfterWrite); !done) return std::unexpected(done.error());
    if (run.deferred.input) return NotesFirst{std::move(*run.deferred.input), run.written};
    return Classic{run.written};
  }
  fs::path step_log() const { return home / "data" / "logs" / "orvane.log"; }

  test_support::TempDir home;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (home / "data").string()};
  fs::path meetings = home / "meetings";
  fs::path audio = home / "capture.wav";
  config::Config config;
  EnrichContext context;
  std::optional<calendar::CalendarEvent> event;  // the capture's calendar event
  StubDiarizer diarizer;
  PipelineServices services;
  summarize::SummaryReport summary = good_summary();
  std::optional<std::string> refined_title = "Launch Planning Review";
  std::vector<std::string> summarized;
  std::vector<int> stages;
  std::vector<fs::path> vault_copies;
};

TEST_F(Enrichment, ClassicRoadCompletesTheNoteUnderItsNewName) {
  const TranscriptArtifact a = artifact();
  auto written = classic(a);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(diarizer.calls, std::vector<std::string>{"ml"});
  EXPECT_EQ(stages, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(written->title, "Launch Planning Review");
  EXPECT_NE(written->path, a.note);
  EXPECT_FALSE(fs::exists(a.note));
  const std::string text = test_support::read_text(written->path);
  EXPECT_NE(text.find("status: complete"), std::string::npos) << text;
  EXPECT_NE(text.find("Launch moves to Friday"), std::string::npos);
  EXPECT_NE(text.find("[SPEAKER_1 0:05] I will send the deck"), std::string::npos) << text;
  EXPECT_NE(text.find("send the deck"), std::string::npos);
  // The after-write steps see the renamed note.
  EXPECT_EQ(vault_copies, std::vector<fs::path>{written->path});
}

constexpr const char* helper_cut =
    "the calendar helper was stopped after 3s; the calendar event of the meeting may be missing";

// What kept the calendar lookup short, recorded in the transcript note, stays in the
// finished note among the enrichment's own warnings.
TEST_F(Enrichment, TheCalendarLookupsWarningOutlivesTheEnrichment) {
  TranscriptArtifactInput in;
  in.audio = audio;
  in.transcript = "[0:00] We need to plan the launch\n[0:05] I will send the deck\n";
  in.stats.audio_secs = 12;
  in.context.recording_start = base::timefmt::local_from_unix(1714642200);
  in.calendar_warnings = {
      {"calendar", "lookup_incomplete", std::nullopt, std::string("Calendar lookup: ") + helper_cut}};
  auto a = write_transcript_artifact(std::move(in), config, PipelineServices{});
  ASSERT_TRUE(a) << a.error().text();
  auto written = classic(*a);
  ASSERT_TRUE(written) << written.error().text();
  const std::string text = test_support::read_text(written->path);
  EXPECT_NE(text.find(std::string("Calendar lookup: ") + helper_cut), std::string::npos) << text;
  EXPECT_NE(text.find("status: degraded"), std::string::npos) << text;
}

TEST_F(Enrichment, AFinishedRunRecordsItsInsightsOnce) {
  event = calendar::CalendarEvent{};
  event->attendees = {"Dana Scully", "Fox Mulder"};
  services.after_write.push_back(events_automations::insights_hook());
  const TranscriptArtifact a = artifact();
  MeetingRun run = enrichment_run(audio, lent(a), config, context, job_road_schedule, numbered(reporter()));
  auto done = advance(run, engines(), jobs::RunStage::AfterWrite);
  ASSERT_TRUE(done) << done.error().text();
  const auto got = events::read_insights();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].insight.kind, events::InsightKind::Decision);
  EXPECT_EQ(got[0].insight.content, "Launch on Friday");
  EXPECT_EQ(got[1].insight.kind, events::InsightKind::Commitment);
  EXPECT_EQ(got[1].insight.owner, "SPEAKER_1");
  EXPECT_EQ(got[1].insight.content, "send the deck");
  for (const auto& r : got) {
    EXPECT_EQ(r.insight.source_meeting, run.written.path.string());  // the renamed note
    EXPECT_EQ(r.meeting_title, "Launch Planning Review");
    EXPECT_EQ(r.insight.participants, run.structured.frontmatter.attendees);
  }
  // The same meeting's insights again add nothing.
  run_after_write_hooks({events_automations::insights_hook()}, run);
  EXPECT_EQ(events::read_insights().size(), 2u);
}

// The real backlink and vault hooks on the renamed note; when both fail (their folders
// are files) the note is still written and processing succeeds.
TEST_F(Enrichment, DailyPageAndVaultCopyFollowTheRenamedNote) {
  services.after_write = {notes::daily_note_backlink_hook(), notes::vault_sync_hook()};
  config.daily_notes = {.enabled = true, .path = meetings / "daily"};
  config.vault.path = home / "vault";
  config.vault.strategy = "copy";
  auto written = classic(artifact());
  ASSERT_TRUE(written) << written.error().text();
  const auto fm = note::markdown::read_frontmatter(note::markdown::split_frontmatter(test_support::read_text(written->path)).frontmatter);
  ASSERT_TRUE(fm);
  const fs::path page = meetings / "daily" / notes::daily_notes::page_name(fm->date);
  EXPECT_EQ(test_support::read_text(page),
            fmt::format("# {}\n\n## Meetings\n\n- [Launch Planning Review](../{}) — Launch moves to Friday\n"
                        "  - **Decision**: Launch on Friday (launch friday)\n  - [ ] @SPEAKER_1: send the deck\n",
                        page.stem().string(), written->path.filename().string()));
  EXPECT_EQ(test_support::read_text(home / "vault" / "areas" / "meetings" / written->path.filename()),
            test_support::read_text(written->path));

  test_support::write_text(home / "daily-file", "");
  test_support::write_text(home / "vault-file", "");
  config.daily_notes.path = home / "daily-file";
  config.vault.path = home / "vault-file";
  auto second = classic(artifact());
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_TRUE(fs::exists(second->path));
  EXPECT_EQ(test_support::read_text(home / "daily-file"), "");
}

// The real knowledge hook: the processed meeting's attendees get their pages, drawn
// from the note as written; a knowledge folder that is a file is a warning, and the
// meeting is still processed.
TEST_F(Enrichment, AProcessedMeetingWritesItsPeoplesKnowledgePages) {
  services.after_write = {knowledge_ingest::knowledge_update_hook(
      knowledge_ingest::knowledge_services(summarize::knowledge_extract::extract_from_frontmatter))};
  event = calendar::CalendarEvent{};
  event->attendees = {"Dana Scully", "Fox Mulder"};
  config.knowledge.enabled = true;
  config.knowledge.path = home / "knowledge";
  config.knowledge.adapter = "wiki";
  auto written = classic(artifact());
  ASSERT_TRUE(written) << written.error().text();
  const std::string token = "v2:" + written->path.stem().string();
  for (const std::string slug : {"dana-scully", "fox-mulder"}) {
    const fs::path page = home / "knowledge" / "people" / (slug + ".md");
    ASSERT_TRUE(fs::exists(page)) << slug;
    const std::string text = test_support::read_text(page);
    EXPECT_NE(text.find("## Decision\n\n- Decision [launch friday]: Launch on Friday"), std::string::npos) << text;
    EXPECT_NE(text.find(token), std::string::npos) << text;
  }
  EXPECT_NE(test_support::read_text(home / "knowledge" / "log.md").find("- People: "), std::string::npos);

  test_support::write_text(home / "knowledge-file", "");
  config.knowledge.path = home / "knowledge-file";
  auto second = classic(artifact());
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(test_support::read_text(home / "knowledge-file"), "");
}

TEST_F(Enrichment, UserEditBeforeEitherEnrichmentIsKept) {
  for (const bool notes_first : {false, true}) {
    config.summarization.notes_first = notes_first;
    const TranscriptArtifact a = artifact();
    std::string edited = test_support::read_text(a.note);
    edited.back() = '!';
    test_support::write_text(a.note, edited);
    auto outcome = notes_first_road(a, audio);
    ASSERT_FALSE(outcome) << notes_first;
    EXPECT_TRUE(outcome.error().text().ends_with("artifact changed before enrichment; existing edits were preserved"))
        << outcome.error().text();
    EXPECT_EQ(test_support::read_text(a.note), edited);
    EXPECT_TRUE(summarized.empty());
    fs::remove(a.note);
  }
}

// The transcription names the audio by the path it checked (links resolved); the job
// still knows it by the path it was queued with.
TEST_F(Enrichment, AudioQueuedThroughALinkStillMatchesTheNote) {
  fs::create_directories(home / "real");
  fs::create_symlink(home / "real", home / "link");
  audio = home / "real" / "capture.wav";
  std::ofstream(audio) << "RIFF";
  const TranscriptArtifact a = artifact();
  auto outcome = notes_first_road(a, home / "link" / "capture.wav");
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_TRUE(std::holds_alternative<NotesFirst>(*outcome));
}

TEST_F(Enrichment, NoSpeechNoteIsReturnedUntouched) {
  const TranscriptArtifact a = artifact(ContentType::Meeting, "[0:00] um\n");
  ASSERT_EQ(a.frontmatter.status, OutputStatus::NoSpeech);
  const std::string before = test_support::read_text(a.note);
  auto outcome = notes_first_road(a, audio);
  ASSERT_TRUE(outcome) << outcome.error().text();
  ASSERT_TRUE(std::holds_alternative<Classic>(*outcome));
  EXPECT_EQ(std::get<Classic>(*outcome).written.path, a.note);
  EXPECT_EQ(stages, std::vector<int>{3});
  EXPECT_EQ(test_support::read_text(a.note), before);
  EXPECT_TRUE(diarizer.calls.empty());
}

TEST_F(Enrichment, CapabilitiesMustAgree) {
  const TranscriptArtifact a = artifact();
  auto refused = classic(a, "/orvane-private-audio/00.wav");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("live capability does not match transcript provenance"), std::string::npos)
      << refused.error().text();

  // A capability path never reaches the classic enrichment; a look-alike folder is no capability.
  config.diarization.engine = "none";
  auto token = notes_first_road(a, "/orvane-private-audio/00.wav");
  ASSERT_FALSE(token);
  EXPECT_NE(token.error().text().find("private audio tokens require the typed authorized entry point"),
            std::string::npos);
  EXPECT_EQ(stages, std::vector<int>{});
}

TEST_F(Enrichment, RoadChoice) {
  struct Case {
    const char* what;
    void (*setup)(config::Config&);
    ContentType type;
    bool classic;
  };
  const Case cases[] = {
      {"notes-first on", [](config::Config&) {}, ContentType::Meeting, false},
      {"notes-first off", [](config::Config& c) { c.summarization.notes_first = false; }, ContentType::Meeting, true},
      {"diarization none", [](config::Config& c) { c.diarization.engine = "none"; }, ContentType::Meeting, true},
      {"memo", [](config::Config&) {}, ContentType::Memo, true},
  };
  for (const Case& c : cases) {
    config::Config saved = config;
    c.setup(config);
    diarizer.calls.clear();
    const TranscriptArtifact a = artifact(c.type);
    auto outcome = notes_first_road(a, audio);
    ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().text();
    EXPECT_EQ(std::holds_alternative<Classic>(*outcome), c.classic) << c.what;
    // The classic road diarizes fully (meetings only); notes-first runs the stem pass.
    std::vector<std::string> expected;
    if (!c.classic) expected = {"stems"};
    if (c.classic && c.type == ContentType::Meeting && config.diarization.engine != "none") expected = {"ml"};
    EXPECT_EQ(diarizer.calls, expected) << c.what;
    config = saved;
  }
}

// Only a meeting's transcript has its spellings and names corrected on the classic road.
TEST_F(Enrichment, ClassicCorrectionsAreForMeetingsOnly) {
  config.summarization.notes_first = false;
  config.transcription.name_correction = config::NameCorrectionMode::Conservative;
  // The user's vocabulary knows a misspelling; the calendar confirms Dana.
  test_support::ScopedEnv orvane_home{"ORVANE_HOME", (home / "orvane").string()};
  transcribe::vocabulary::VocabularyStore store;
  store.entries.emplace_back();
  store.entries.back().id = "pellum";
  store.entries.back().canonical = "Pellum";
  store.entries.back().misspellings = {"Pelum"};
  ASSERT_TRUE(transcribe::vocabulary::save_at(transcribe::vocabulary::vocabulary_path(), store));
  event.emplace();
  event->title = "Launch sync";
  event->attendees = {"Dana"};
  const std::string heard = "[0:00] We need to plan the Pelum launch\n[0:05] Dayna will send the deck\n";
  for (const ContentType type : {ContentType::Memo, ContentType::Meeting}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto written = classic(artifact(type, heard));
    ASSERT_TRUE(written) << written.error().text();
    const bool meeting = type == ContentType::Meeting;
    // The corrected transcript is the one written.
    const std::string text = test_support::read_text(written->path);
    EXPECT_EQ(text.find("the Pellum launch") != std::string::npos, meeting) << text;
    EXPECT_EQ(text.find("Dana will send the deck") != std::string::npos, meeting) << text;
    EXPECT_EQ(text.find("Dayna will send the deck") == std::string::npos, meeting) << text;
    const auto fm = note::markdown::read_frontmatter(note::markdown::split_frontmatter(text).frontmatter);
    ASSERT_TRUE(fm);
    const std::vector<note::markdown::NameCorrection> named =
        meeting ? std::vector<note::markdown::NameCorrection>{{"Dayna", "Dana"}} : std::vector<note::markdown::NameCorrection>{};
    EXPECT_EQ(fm->name_corrections, named);
  }
}

TEST_F(Enrichment, NotesFirstHandsTheRenamedNoteToTheRefinement) {
  const TranscriptArtifact a = artifact();
  auto outcome = notes_first_road(a, audio);
  ASSERT_TRUE(outcome) << outcome.error().text();
  ASSERT_TRUE(std::holds_alternative<NotesFirst>(*outcome));
  NotesFirst& done = std::get<NotesFirst>(*outcome);
  EXPECT_EQ(stages, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(done.written.title, "Launch Planning Review");
  EXPECT_FALSE(fs::exists(a.note));
  EXPECT_EQ(done.pass.note_path, done.written.path);
  EXPECT_EQ(done.pass.written_text, test_support::read_text(done.written.path));
  EXPECT_EQ(done.pass.frontmatter.title, "Launch Planning Review");
  EXPECT_NE(done.pass.written_text.find("status: complete"), std::string::npos);
  // The summary never sees unnamed generic labels other than SPEAKER_0.
  ASSERT_EQ(summarized.size(), 1u);
  EXPECT_EQ(summarized[0].find("SPEAKER_1"), std::string::npos) << summarized[0];
  const auto lines = step_lines(step_log(), "notes_first");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["extra"]["speaker_pass"], "stems");
  EXPECT_EQ(lines[0]["extra"]["speakers"], 2);

  // The deferred pass finds the note where the enrichment left it, as it left it.
  RefinementServices refinement = default_refinement_services();
  refinement.engines = AttributionEngines{};
  refinement.learn_voices = nullptr;
  refinement.routed_to_gateway = nullptr;
  const SpeakerRefinement refined = refine_speakers(std::move(done.pass), diarizer, refinement);
  EXPECT_EQ(refined.skipped, std::nullopt);
  EXPECT_TRUE(refined.rewritten);
}

TEST_F(Enrichment, FailedSummaryKeepsScreenCapturesAndSchedulesARetryAtTheFinalPath) {
  for (const bool notes_first : {false, true}) {
    config.summarization.notes_first = notes_first;
    const fs::path screens = home / "data" / "screens" / "capture";
    fs::create_directories(screens);
    test_support::write_text(screens / "0001.png", "png");
    summary = {};
    summary.failure = summarize::SummaryFailure::make("summary.provider_down", 503, "down");
    const TranscriptArtifact a = artifact();
    auto outcome = notes_first_road(a, audio);
    ASSERT_TRUE(outcome) << outcome.error().text();
    const note::markdown::WriteResult& written = notes_first ? std::get<NotesFirst>(*outcome).written
                                                       : std::get<Classic>(*outcome).written;
    EXPECT_EQ(written.path, a.note) << "no summary, no model title";
    const std::string text = test_support::read_text(written.path);
    EXPECT_NE(text.find("status: degraded"), std::string::npos) << text;
    EXPECT_NE(text.find("summary.provider_down"), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(screens / "0001.png")) << notes_first;
    auto queue = summary_retry::load_queue();
    ASSERT_TRUE(queue);
    ASSERT_FALSE(queue->entries.empty());
    EXPECT_EQ(queue->entries.back().path, written.path);
    fs::remove(written.path);
  }
  // The classic road logs its extraction steps as fall-backs.
  const auto items = step_lines(step_log(), "action_items");
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.front()["extra"]["outcome"], "fallback");
  EXPECT_EQ(items.front()["extra"]["count"], 0);
}

TEST_F(Enrichment, SummarizedNoteCleansScreenCapturesUnlessKept) {
  for (const bool keep : {true, false}) {
    config.screen_context.keep_after_summary = keep;
    const fs::path screens = home / "data" / "screens" / "capture";
    fs::create_directories(screens);
    const TranscriptArtifact a = artifact();
    auto outcome = notes_first_road(a, audio);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(fs::exists(screens), keep);
    fs::remove(std::get<NotesFirst>(*outcome).written.path);
  }
}

TEST_F(Enrichment, NoSummaryEngineLeavesATranscriptOnlyNote) {
  config.summarization.engine = "none";
  const TranscriptArtifact a = artifact();
  auto outcome = notes_first_road(a, audio);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_TRUE(summarized.empty());
  EXPECT_EQ(stages, (std::vector<int>{1, 3}));
  const NotesFirst& done = std::get<NotesFirst>(*outcome);
  EXPECT_NE(done.pass.written_text.find("status: transcript-only"), std::string::npos) << done.pass.written_text;
}

// An edit saved while the summary runs is kept byte for byte; a lock another process
// holds for a moment only makes the rewrite wait.
TEST_F(Enrichment, RewriteKeepsAnEditMadeMeanwhileAndWaitsOutABriefLock) {
  const TranscriptArtifact edited_meanwhile = artifact();
  std::string edit = test_support::read_text(edited_meanwhile.note);
  edit.back() = '!';
  services.summarizer.summarize = [&](const summarize::SummaryRequest&) {
    test_support::write_text(edited_meanwhile.note, edit);
    return summary;
  };
  auto refused = notes_first_road(edited_meanwhile, audio);
  ASSERT_FALSE(refused);
  EXPECT_EQ(test_support::read_text(edited_meanwhile.note), edit);
  fs::remove(edited_meanwhile.note);

  services.summarizer.summarize = [this](const summarize::SummaryRequest&) { return summary; };
  const TranscriptArtifact a = artifact();
  test_support::Signal locked;
  test_support::ForkedChild holder([&] {
    auto held = note::MeetingMutation::lock(a.note, false);
    if (!held) return 1;
    locked.raise();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return 0;
  });
  ASSERT_TRUE(locked.wait());
  auto outcome = notes_first_road(a, audio);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_NE(std::get<NotesFirst>(*outcome).pass.written_text.find("status: complete"), std::string::npos);
  EXPECT_EQ(holder.wait(), 0);
}

// The post-write steps wait for the note's lock; a lock that stays busy no longer fails
// a job whose note is written: the retry entry is still recorded, the copies skipped.
TEST_F(Enrichment, ClassicAfterWriteStepsSurviveALockHeldPastTheWrite) {
  config.summarization.notes_first = false;
  summary = {};
  summary.failure = summarize::SummaryFailure::make("summary.provider_down", 503, "down");
  const TranscriptArtifact a = artifact();
  test_support::Signal locked;
  std::optional<test_support::ForkedChild> holder;
  const std::function<void(int)> hold_at_saving = [&](int stage) {
    if (stage != 3) return;
    holder.emplace([&] {
      auto held = note::MeetingMutation::lock(a.note, false);
      if (!held) return 1;
      locked.raise();
      std::this_thread::sleep_for(std::chrono::seconds(8));
      return 0;
    });
    ASSERT_TRUE(locked.wait());
  };
  auto written = classic(a, std::nullopt, hold_at_saving);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_TRUE(vault_copies.empty());
  auto queue = summary_retry::load_queue();
  ASSERT_TRUE(queue);
  ASSERT_EQ(queue->entries.size(), 1u);
  EXPECT_EQ(queue->entries[0].path, written->path);
}

TEST(EffectiveSummaryEngine, OnlyNoneItselfTurnsIntoTheHostedNotes) {
  struct Case {
    const char* engine;
    bool routed_to_gateway;
    const char* effective;
  };
  // Compared byte for byte: another case or a blank around it is a name of its own.
  const Case cases[] = {{"none", false, "none"},   {"none", true, "pellum-ai"}, {"None", true, "None"},
                        {"NONE", true, "NONE"},    {" none", true, " none"},    {"claude", true, "claude"},
                        {"ollama", false, "ollama"}};
  for (const Case& c : cases) {
    config::Config config;
    config.summarization.engine = c.engine;
    EXPECT_EQ(effective_summary_engine(config, c.routed_to_gateway), c.effective)
        << c.engine << " " << c.routed_to_gateway;
  }
}

}  // namespace
}  // namespace orvane::pipeline
