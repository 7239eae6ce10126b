#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/pipeline/summary_retry.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/knowledge_ingest/after_write_hook.hpp"
#include "orvane/summarize/knowledge_extract.hpp"
#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/pipeline/speaker_attribution.hpp"
#include "orvane/pipeline/transcript_first.hpp"
#include "provider_stub.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;
using note::markdown::ContentType;
using note::markdown::OutputStatus;
using test_support::ProviderStub;
using test_support::StubAnswer;

const std::string one_shot_transcript =
    "[0:05] We ship the new onboarding flow on Friday\n[0:09] Bo will send the deck to the team\n";
const std::string one_shot_answer =
    "KEY POINTS:\n- Ship the onboarding flow Friday [0:05]\nACTION ITEMS:\n- @Bo: send the deck [0:09]\n"
    "DECISIONS:\n- Ship on Friday [0:05]\nPARTICIPANTS:\n- Bo Lind\n";

StubAnswer one_shot_ollama(const std::string& text) {
  return StubAnswer::json({{"response", text}, {"done", true}});
}

std::string one_shot_read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<nlohmann::json> one_shot_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<nlohmann::json> out;
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

note::markdown::Frontmatter one_shot_frontmatter(const fs::path& note) {
  const std::string text = one_shot_read(note);
  const note::markdown::SplitNote split = note::markdown::split_frontmatter(text);
  auto fm = note::markdown::read_frontmatter(split.frontmatter);
  EXPECT_TRUE(fm) << text;
  return fm ? *fm : note::markdown::Frontmatter{};
}

// Files of any kind below `dir` other than notes: staging files, prompt files.
std::vector<fs::path> one_shot_leftovers(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
    if (entry.is_regular_file() && entry.path().extension() != ".md" && entry.path().extension() != ".lock")
      out.push_back(entry.path());
  return out;
}

class OneShot : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "in");
    config.output_dir = dir / "out";
    config.transcription.min_words = 3;
    config.summarization.engine = "ollama";
    config.summarization.ollama_url = stub.url();
    config.diarization.engine = "none";
    std::ofstream(audio) << "RIFF....";
    services.diarizer = nullptr;
    auto engines = std::make_shared<AttributionEngines>();
    engines->voice_profiles = [](const config::Config&, const Centroids&, const SegmentEvidence&) { return VoiceProfileMatches{}; };
    engines->ui_matches = [](const fs::path&, std::span<const speakers::diarize::SpeakerSegment>) {
      return std::vector<speakers::active_speaker::UiSpeakerMatch>{};
    };
    engines->diarize_voice_stem = [](const fs::path&, const config::DiarizationConfig&) {
      return std::optional<speakers::diarize::DiarizationResult>{};
    };
    engines->map_speakers = [](std::string_view, std::span<const std::string>, const config::Config&,
                               const std::optional<std::string>&) { return std::vector<SpeakerAttribution>{}; };
    services.attribution_engines = engines;
    services.transcriber.transcribe_path = [this](const fs::path& path, ContentType, const config::Config&,
                                                  const transcribe::DecodeHints&) -> TranscribeResult {
      transcribed.push_back(path);
      if (transcription_failure) return std::unexpected(*transcription_failure);
      transcribe::BatchTranscript t;
      t.text = transcript;
      t.stats.audio_secs = audio_secs;
      return t;
    };
    services.transcriber.transcribe_capability = services.transcriber.transcribe_path;
    services.summarizer.refine_title = [this](const auto&, const summarize::TitleInput&)
        -> std::expected<summarize::TitleRefinement, ServiceError> {
      ++refinements;
      if (!refined_title) return std::unexpected(ServiceError::Failed{"refinement offline"});
      summarize::TitleRefinement r;
      r.title = *refined_title;
      r.model = "ollama:stub";
      return r;
    };
  }

  std::expected<note::markdown::WriteResult, OrvaneError> run(ContentType type = ContentType::Meeting,
                                                        std::optional<std::string> title = std::nullopt,
                                                        CaptureSidecar sidecar = {}) {
    return process_capture(
        capture_run(audio, type, title, config, std::move(sidecar), [this](PipelineStage s) { stages.push_back(s); }),
        services);
  }

  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv data{"ORVANE_DATA_DIR", (dir / "data").string()};
  orvane::test_support::ScopedEnv config_path{"ORVANE_CONFIG_PATH", (dir / "config" / "config.toml").string()};
  ProviderStub stub;
  fs::path audio = dir / "in" / "standup.wav";
  config::Config config;
  PipelineServices services;
  std::string transcript = one_shot_transcript;
  double audio_secs = 125;
  std::optional<TranscribeError> transcription_failure;
  std::optional<std::string> refined_title = "Onboarding Launch Plan";
  int refinements = 0;
  std::vector<fs::path> transcribed;
  std::vector<PipelineStage> stages;
};

TEST_F(OneShot, SummarizedMeetingNoteAtItsRefinedTitle) {
  stub.answer(one_shot_ollama(one_shot_answer));
  config.transcription.name_correction = config::NameCorrectionMode::Conservative;
  // A misheard calendar attendee and a misheard person only the summary names.
  transcript += "[0:12] Ruix and Lindd agree\n";
  calendar::CalendarEvent event;
  event.title = "Meeting";  // too generic to title the note
  event.attendees = {"Ana Ruiz"};
  services.events_overlapping = [&](const base::timefmt::DateTime&) { return std::vector{event}; };

  auto note = run();
  ASSERT_TRUE(note) << note.error().text();
  EXPECT_TRUE(note->path.filename().string().ends_with("-onboarding-launch-plan.md")) << note->path;  // renamed
  EXPECT_TRUE(fs::exists(note->path));
  const note::markdown::Frontmatter fm = one_shot_frontmatter(note->path);
  EXPECT_EQ(fm.title, "Onboarding Launch Plan");
  EXPECT_EQ(fm.status, OutputStatus::Complete);
  EXPECT_EQ(fm.duration, "2m 5s");
  EXPECT_EQ(fm.calendar_event, "Meeting");
  ASSERT_EQ(fm.action_items.size(), 1u);
  EXPECT_EQ(fm.action_items[0].assignee, "Bo");
  ASSERT_EQ(fm.decisions.size(), 1u);
  EXPECT_FALSE(fm.intents.empty());
  EXPECT_TRUE(fm.processing_warnings.empty());
  EXPECT_EQ(stages, (std::vector{PipelineStage::Transcribing, PipelineStage::Summarizing, PipelineStage::Saving}));

  // Name correction runs after the summary and only towards the people the meeting
  // confirms (the calendar's attendees here): Bo Lind, whom only the summary named, is
  // no target.
  EXPECT_EQ(fm.name_corrections, (std::vector<note::markdown::NameCorrection>{{"Ruix", "Ruiz"}}));
  EXPECT_NE(test_support::read_text(note->path).find("Ruiz and Lindd agree"), std::string::npos);
  EXPECT_EQ(fm.attendees, (std::vector<std::string>{"Ana Ruiz"}));

  // Every line after the rename names the renamed note.
  std::vector<std::string> steps;
  for (const auto& line : one_shot_lines(dir / "data" / "logs" / "orvane.log")) {
    steps.push_back(line["step"]);
    if (line["step"] == "write" || line["step"] == "pipeline_complete") {
      EXPECT_EQ(line["extra"]["output"], note->path.string());
    }
  }
  const std::vector<std::string> expected_order = {"transcribe", "action_items", "intent_extract", "entity_extract",
                                                   "title_generation", "write", "pipeline_complete"};
  std::vector<std::string> seen;
  for (const std::string& s : steps)
    if (std::find(expected_order.begin(), expected_order.end(), s) != expected_order.end()) seen.push_back(s);
  EXPECT_EQ(seen, expected_order);
  const auto events = one_shot_lines(dir / "data" / "events.jsonl");
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().dump().find(note->path.filename().string()), std::string::npos) << events.back().dump();
  EXPECT_EQ(one_shot_leftovers(dir / "out"), std::vector<fs::path>{});
}

constexpr const char* helper_cut =
    "the calendar helper was stopped after 3s; the calendar event of the meeting may be missing";

// A calendar helper stopped at its limit: the note is written without the event, and
// its warnings say why.
TEST_F(OneShot, ACalendarLookupCutShortIsInTheFinishedNote) {
  stub.answer(one_shot_ollama(one_shot_answer));
  services.events_overlapping = [](const base::timefmt::DateTime&) {
    return calendar::OverlapRead({}, {std::string(helper_cut)});
  };
  auto note = run();
  ASSERT_TRUE(note) << note.error().text();
  const note::markdown::Frontmatter fm = one_shot_frontmatter(note->path);
  EXPECT_EQ(fm.calendar_event, std::nullopt);
  const note::markdown::ProcessingWarning said{"calendar", "lookup_incomplete", std::nullopt,
                                               std::string("Calendar lookup: ") + helper_cut};
  EXPECT_EQ(fm.processing_warnings, std::vector{said});
  EXPECT_EQ(fm.status, OutputStatus::Degraded);
}

// The one-shot road updates the knowledge folder from the note it wrote, as the job
// road does.
TEST_F(OneShot, TheWrittenNoteReachesTheKnowledgeFolder) {
  stub.answer(one_shot_ollama(one_shot_answer));
  services.after_write = {knowledge_ingest::knowledge_update_hook(
      knowledge_ingest::knowledge_services(summarize::knowledge_extract::extract_from_frontmatter))};
  config.knowledge.enabled = true;
  config.knowledge.path = dir / "knowledge";
  auto note = run();
  ASSERT_TRUE(note) << note.error().text();
  const std::string log = test_support::read_text(dir / "knowledge" / "log.md");
  EXPECT_NE(log.find("- Source: `v2:" + note->path.stem().string() + "`"), std::string::npos) << log;
}

TEST_F(OneShot, StatusTitleAndSourceTable) {
  struct Case {
    const char* name;
    ContentType type;
    std::string engine;
    std::string transcript;
    std::optional<std::string> title;
    std::optional<std::string> refined;
    OutputStatus status;
    std::string note_title;
    std::optional<std::string> source;
    int llm_calls;
  };
  const Case cases[] = {
      {"engine none", ContentType::Meeting, "none", one_shot_transcript, std::nullopt, "Unused", OutputStatus::TranscriptOnly,
       "We Ship the New Onboarding Flow on Friday", std::nullopt, 0},
      {"below min_words still summarized", ContentType::Meeting, "ollama", "[0:01] hi\n", std::nullopt, "Unused",
       OutputStatus::NoSpeech, "Untitled Recording", std::nullopt, 1},
      {"explicit title", ContentType::Meeting, "ollama", one_shot_transcript, "Board Call", "Unused",
       OutputStatus::Complete, "Board Call", std::nullopt, 1},
      {"memo", ContentType::Memo, "none", one_shot_transcript, std::nullopt, std::nullopt, OutputStatus::TranscriptOnly,
       "", "voice-memos", 0},
      {"dictation", ContentType::Dictation, "none", one_shot_transcript, std::nullopt, std::nullopt,
       OutputStatus::TranscriptOnly, "", "dictation", 0},
      {"note", ContentType::Note, "none", one_shot_transcript, std::nullopt, std::nullopt, OutputStatus::TranscriptOnly, "",
       "note", 0},
  };
  stub.answer_always(one_shot_ollama(one_shot_answer));
  for (const Case& c : cases) {
    const std::size_t before = stub.requests().size();
    refinements = 0;
    config.summarization.engine = c.engine;
    transcript = c.transcript;
    refined_title = c.refined;
    auto note = run(c.type, c.title);
    ASSERT_TRUE(note) << c.name << ": " << note.error().text();
    const note::markdown::Frontmatter fm = one_shot_frontmatter(note->path);
    EXPECT_EQ(fm.status, c.status) << c.name;
    if (!c.note_title.empty()) {
      EXPECT_EQ(fm.title, c.note_title) << c.name;
    }
    EXPECT_EQ(fm.source, c.source) << c.name;
    EXPECT_EQ(static_cast<int>(stub.requests().size() - before), c.llm_calls) << c.name;
    if (c.title) {
      EXPECT_EQ(refinements, 0) << c.name;  // an explicit title is never refined
    }
  }
}

TEST_F(OneShot, FailedSummaryIsDegradedWithARetryAndKeepsTheScreenshots) {
  stub.answer_always(StubAnswer(500, "{\"error\":\"boom\"}"));
  const fs::path screens = dir / "data" / "screens" / "standup";
  fs::create_directories(screens);
  std::ofstream(screens / "0001.png") << "png";

  auto note = run();
  ASSERT_TRUE(note) << note.error().text();
  const note::markdown::Frontmatter fm = one_shot_frontmatter(note->path);
  EXPECT_EQ(fm.status, OutputStatus::Degraded);
  EXPECT_FALSE(fm.processing_warnings.empty());
  auto queue = summary_retry::load_queue();
  ASSERT_TRUE(queue);
  ASSERT_EQ(queue->entries.size(), 1u);
  EXPECT_EQ(queue->entries[0].path, note->path);
  EXPECT_TRUE(fs::exists(screens / "0001.png"));  // a retry may still need them

  // The next run summarizes: the screenshots go once the note is written, and nothing a
  // link in their folder points at goes with them.
  fs::create_directories(dir / "keep");
  std::ofstream(dir / "keep" / "mine.txt") << "mine";
  fs::create_directory_symlink(dir / "keep", screens / "linked");
  ProviderStub good;
  config.summarization.ollama_url = good.url();
  good.answer_always(one_shot_ollama(one_shot_answer));
  auto second = run();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_FALSE(fs::exists(screens));
  EXPECT_TRUE(fs::exists(dir / "keep" / "mine.txt"));
}

TEST_F(OneShot, FailuresBeforeTheWriteLeaveNothing) {
  stub.answer_always(one_shot_ollama(one_shot_answer));
  const fs::path screens = dir / "data" / "screens" / "standup";
  fs::create_directories(screens);
  std::ofstream(screens / "0001.png") << "png";

  transcription_failure = TranscribeError{TranscribeError::TranscriptionFailed{"engine exploded"}};
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("engine exploded"), std::string::npos);
  transcription_failure.reset();

  services.write_note = [](const note::markdown::RenderInput&, const config::Config&) -> std::expected<note::markdown::WriteResult, MarkdownError> {
    return std::unexpected(MarkdownError(IoError(IoErrorKind::StorageFull, "disk full")));
  };
  auto unwritten = run();
  ASSERT_FALSE(unwritten);
  EXPECT_NE(unwritten.error().text().find("disk full"), std::string::npos) << unwritten.error().text();

  EXPECT_TRUE(fs::is_empty(dir / "out"));
  EXPECT_TRUE(fs::exists(screens / "0001.png"));  // the summary ran, but no note holds it
  auto queue = summary_retry::load_queue();
  EXPECT_TRUE(!queue || queue->entries.empty());
}

TEST_F(OneShot, AdmissionTable) {
  config.summarization.engine = "none";
  std::ofstream(dir / "in" / "empty.wav");
  fs::create_directories(dir / "elsewhere");
  // Empty, so reading its metadata before admission would answer "empty" instead; an
  // unknown private-audio token's metadata read fails with its own text too.
  std::ofstream(dir / "elsewhere" / "x.wav");
  config.security.allowed_audio_dirs = {dir / "in"};
  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {"/orvane-private-audio/00112233445566778899aabbccddeeff.wav",
       "private audio tokens require the typed authorized entry point"},
      {dir / "elsewhere" / "x.wav", "file not in allowed directories"},
      {dir / "in" / "empty.wav", "audio file is empty or has zero duration"},
  };
  for (const Case& c : cases) {
    audio = c.path;
    auto result = run();
    ASSERT_FALSE(result) << c.path;
    EXPECT_NE(result.error().text().find(c.error), std::string::npos) << result.error().text();
  }
  EXPECT_TRUE(transcribed.empty());
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(OneShot, PrivateAudioLeavesNoCapabilityBehind) {
  config.summarization.engine = "none";
  std::string capability;
  {
    auto registered = storage::register_private_audio("", "wav");
    ASSERT_TRUE(registered) << registered.error().text();
    auto writer = registered->writer_lease();
    ASSERT_TRUE(writer);
    const std::string pcm(64, 'x');
    ASSERT_TRUE(writer->write(std::as_bytes(std::span(pcm))));
    writer = std::unexpected(IoError(IoErrorKind::Other, "lease ended"));
    ASSERT_TRUE(registered->seal());
    capability = registered->path();
    CaptureSidecar sidecar;
    sidecar.private_audio.emplace(PrivateAudioInput{std::move(*registered), "wav"});
    auto note = run(ContentType::Memo, std::nullopt, std::move(sidecar));
    ASSERT_TRUE(note) << note.error().text();
    EXPECT_EQ(one_shot_read(note->path).find("orvane-private-audio"), std::string::npos);
    ASSERT_EQ(transcribed.size(), 1u);
    EXPECT_EQ(transcribed[0], capability);
  }
  auto after = storage::resolve_private_audio(capability);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind(), IoErrorKind::PermissionDenied);

  // A failing run releases its capability too.
  auto registered = storage::register_private_audio("", "wav");
  ASSERT_TRUE(registered);
  capability = registered->path();
  CaptureSidecar empty;
  empty.private_audio.emplace(PrivateAudioInput{std::move(*registered), "wav"});
  auto refused = run(ContentType::Memo, std::nullopt, std::move(empty));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("capability is empty"), std::string::npos) << refused.error().text();
  EXPECT_FALSE(storage::resolve_private_audio(capability));
}

// A run killed between its steps leaves no note and no half-written file; one killed
// after the write leaves the complete note.
TEST_F(OneShot, KilledRunsLeaveNoPartialNote) {
  stub.answer_always(one_shot_ollama(one_shot_answer));
  struct Case {
    const char* point;
    std::size_t notes;
  };
  const Case cases[] = {
      {"transcribed", 0},
      {"summarized", 0},
      {"artifact.before_publish", 0},
      {"written", 1},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    orvane::test_support::ForkedChild child([&] {
      const auto die_here = [&](std::string_view point) {
        if (point == c.point) ::kill(::getpid(), SIGKILL);
      };
      OneShotSeam::ScopedHook pipeline_hook(die_here);
      storage::policy_fs::seam::ScopedHook storage_hook(die_here);
      return run() ? 0 : 1;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), -1) << c.point;  // killed, never returned
    std::size_t notes = 0;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".md")) {
        ++notes;
        EXPECT_EQ(one_shot_frontmatter(entry.path()).status, OutputStatus::Complete) << c.point;
      }
    }
    EXPECT_EQ(notes, c.notes) << c.point;
  }
}

}  // namespace
}  // namespace orvane::pipeline
