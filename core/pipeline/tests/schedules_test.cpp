// One capture through every schedule, over the same scripted engines (transcriber,
// diarizer, summarizer, title model, the capture's clock), compared with the one note
// expected of it (data/schedules/capture.md). A schedule's note differs from it only
// where its data asks, and each such difference is listed below with its reason.
// ORVANE_REGENERATE_GOLDENS=1 writes the expected note from what the roads without
// differences write now; read the difference before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <span>
#include <sstream>

#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/jobs_worker/resummarize.hpp"
#include "orvane/jobs_worker/worker_pipeline.hpp"
#include "orvane/notes/after_write_hooks.hpp"
#include "orvane/pipeline/extraction.hpp"
#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/pipeline/speaker_stage.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;

const fs::path goldens = fs::path(PELLUM_SCHEDULE_GOLDENS);

class ScriptedDiarizer final : public SpeakerDiarizer {
 public:
  SourceDiarization stems(const fs::path&, const config::Config&, const TranscriptWindows&) override { return result(); }
  SourceDiarization ml(const fs::path&, const config::Config&, const TranscriptWindows&) override { return result(); }

 private:
  static speakers::diarize::DiarizationResult result() {
    speakers::diarize::DiarizationResult r;
    r.segments = {{"SPEAKER_0", 0.0, 4.5}, {"SPEAKER_1", 4.5, 12.0}};
    r.num_speakers = 2;
    r.stem_attributed = true;
    r.capture_check = true;
    return r;
  }
};

summarize::SummaryReport scripted_summary() {
  note::StructuredSummary summary;
  summary.key_points = {"Launch moves to Friday [0:00]"};
  summary.action_items = {"@SPEAKER_1: send the deck [0:05]"};
  summary.decisions = {"Launch on Friday [0:00]"};
  summary.participants = {"Bo Lind"};
  summarize::SummaryReport report;
  report.summary = summary;
  return report;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The parts of a note that name the temporary home or time a step (the
// re-summarization's own duration) read the same on every run.
std::string stable(std::string text, const fs::path& home) {
  const std::string root = home.string();
  for (std::size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "<home>");
  for (const std::string_view key : {"duration_ms: "}) {
    for (std::size_t at = 0; (at = text.find(key, at)) != std::string::npos;) {
      const std::size_t from = at + key.size();
      const std::size_t end = text.find('\n', from);
      text.replace(from, end - from, "<clock>");
      at = from;
    }
  }
  return text;
}

class Schedules : public ::testing::Test {
 public:
  void SetUp() override {
    config.output_dir = home / "meetings";
    fs::create_directories(config.output_dir);
    config.transcription.min_words = 3;
    config.summarization.engine = "ollama";
    config.identity.name = "Ann Lee";
    services.attribution_engines = std::make_shared<const AttributionEngines>();
    services.diarizer = std::make_shared<ScriptedDiarizer>();
    services.transcriber.transcribe_path = [](const fs::path&, note::markdown::ContentType, const config::Config&,
                                              const transcribe::DecodeHints&) -> TranscribeResult {
      transcribe::BatchTranscript t;
      t.text = "[0:00] We need to plan the launch with Bo\n[0:05] I will send the deck to the team\n";
      t.stats.audio_secs = 12;
      return t;
    };
    services.transcriber.transcribe_capability = services.transcriber.transcribe_path;
    // The scripted clock; the capture's file carries the time it was last written.
    services.clock.now = [] { return base::timefmt::Clock::time_point(std::chrono::seconds(1741084200)); };
    services.summarizer.summarize = [](const summarize::SummaryRequest&) { return scripted_summary(); };
    services.summarizer.refine_title = [](const auto&, const summarize::TitleInput&)
        -> std::expected<summarize::TitleRefinement, ServiceError> {
      return summarize::TitleRefinement{"Launch Planning Review", "stub", 10};
    };
    write_capture();
  }

  // The capture, last written an hour before the scripted now.
  void write_capture() {
    fs::create_directories(audio.parent_path());
    test_support::write_text(audio, "RIFF");
    fs::last_write_time(audio, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1741080600))));
  }

  fs::path one_shot() {
    auto written = process_capture(capture_run(audio, note::markdown::ContentType::Meeting, std::nullopt, config), services);
    EXPECT_TRUE(written) << written.error().text();
    return written ? written->path : fs::path();
  }

  // The queued capture through the worker: transcript first, enrichment, then the
  // deferred speaker pass while nothing else is queued.
  fs::path job_road() {
    jobs::ProcessingJob job;
    job.id = "job-1";
    job.created_at = base::timefmt::DateTime{2025, 3, 4, 10, 0, 0, 0, 3600};
    job.stage = "Queued for processing";
    job.audio_path = audio;
    EXPECT_TRUE(jobs::write_job_to(jobs::job_path(job.id), job));
    auto ran = jobs_worker::process_pending_jobs_with_transcriber(config, [](const jobs::ProcessingJob&) {},
                                                           jobs_worker::pipeline_worker_services(services));
    EXPECT_TRUE(ran) << ran.error().text();
    auto done = jobs::load_job(job.id);
    EXPECT_TRUE(done && done->state == jobs::JobState::Complete && done->output_path);
    return done && done->output_path ? *done->output_path : fs::path();
  }

  fs::path resummarized() {
    const fs::path note = job_road();
    jobs_worker::resummarize::ResummarizeServices again;
    again.summarize = services.summarizer.summarize;
    again.clock = services.clock;
    again.extract_action_items = extract_action_items;
    again.extract_decisions = extract_decisions;
    again.extract_intents = extract_intents;
    auto out = jobs_worker::resummarize::resummarize_meeting(note, config, {std::nullopt, true, false}, again);
    EXPECT_TRUE(out) << (out ? "" : out.error().text());
    return note;
  }

  test_support::TempDir home;
  test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", (home / "data").string()};
  test_support::ScopedEnv config_env{"ORVANE_CONFIG_PATH", (home / "config.toml").string()};
  fs::path audio = home / "data" / "jobs" / "job-1.wav";
  config::Config config;
  PipelineServices services;
};

// A difference a schedule's data asks for: `from` in the expected note reads `to`.
struct Difference {
  std::string_view from;
  std::string_view to;
};

// The deferred speaker pass (a stage of notes-first) writes the whole front matter
// again after the title was applied; the writer leaves a plain title unquoted, while
// the title's rename writes it quoted.
constexpr Difference written_again = {"title: \"Launch Planning Review\"", "title: Launch Planning Review"};

// Re-summarization starts from the saved note and rewrites only the keys it changes
// (the title stays as the rename wrote it): its project links come from its title as
// it is now (the first summary's came from the title before the model's), it records
// how the summary ran, and its summary part is spliced into the saved body, one blank
// line before the next section where the note writer leaves two.
constexpr Difference resummarized[] = {
    {"  - slug: need-plan-launch-bo\n    label: need plan launch bo\n    aliases:\n    - need plan launch bo\n",
     "  - slug: launch-planning-review\n    label: launch planning review\n    aliases:\n    - launch planning review\n"},
    {"\n---\n\n## Summary", "\nsummarization:\n  status: ok\n  model: ollama:llama3.2\n"
                           "  duration_ms: <clock>\n  last_run: 2025-03-04T10:30:00+00:00\n---\n\n## Summary"},
    {"[0:05]\n\n\n## Transcript", "[0:05]\n\n## Transcript"},
};

struct Schedule {
  const char* name;
  bool notes_first;
  fs::path (Schedules::*run)();
  std::span<const Difference> differences;
};

const Schedule schedules[] = {
    {"one-shot", false, &Schedules::one_shot, {}},
    {"job road", false, &Schedules::job_road, {}},
    {"notes-first", true, &Schedules::job_road, std::span(&written_again, 1)},
    {"re-summarization", false, &Schedules::resummarized, resummarized},
};

std::string with_differences(std::string text, std::span<const Difference> differences) {
  for (const Difference& d : differences) {
    const std::size_t at = text.find(d.from);
    EXPECT_NE(at, std::string::npos) << "not in the expected note: " << d.from;
    if (at != std::string::npos) text.replace(at, d.from.size(), d.to);
  }
  return text;
}

TEST_F(Schedules, OneCaptureMakesOneNoteOnEveryRoad) {
  const bool regenerate = std::getenv("ORVANE_REGENERATE_GOLDENS") != nullptr;
  const fs::path golden = goldens / "capture.md";
  for (const Schedule& schedule : schedules) {
    SCOPED_TRACE(schedule.name);
    // Each road starts from an empty library.
    fs::remove_all(config.output_dir);
    fs::remove_all(home / "data");
    fs::create_directories(config.output_dir);
    write_capture();
    config.summarization.notes_first = schedule.notes_first;
    const fs::path note = (this->*schedule.run)();
    ASSERT_FALSE(note.empty());
    const std::string written = stable(read_file(note), home.path());
    if (regenerate && schedule.differences.empty()) std::ofstream(golden, std::ios::binary) << written;
    EXPECT_EQ(written, with_differences(read_file(golden), schedule.differences));
  }
}

// Reads the note's final text, as the vault copy does: it sees the note as the road
// leaves it, once.
class FinalProbe final : public note::AfterWriteHook {
 public:
  explicit FinalProbe(std::vector<std::string>& texts) : texts_(texts) {}
  std::string_view name() const override { return "final probe"; }
  note::AfterWriteTiming timing() const override { return note::AfterWriteTiming::Final; }
  std::expected<void, note::AfterWriteError> run(const note::WrittenNote& note) const override {
    texts_.push_back(read_file(note.path));
    return {};
  }

 private:
  std::vector<std::string>& texts_;
};

// A hook a subsystem registers runs on every road once the note is written, at its
// final path; the day's journal page whose folder is a file fails it, which is a
// warning: the hooks after it still run and the note is the one expected. A hook on
// the final text waits for the deferred speaker pass.
TEST_F(Schedules, AHookRunsAfterTheWriteOnEveryRoadAndItsFailureLosesNoNote) {
  config.daily_notes = {.enabled = true, .path = home / "daily-file"};
  std::vector<std::pair<fs::path, bool>> seen;  // the note each probe saw, and whether it was there
  const auto probe = [&seen](const note::WrittenNote& note) {
    seen.emplace_back(note.path, fs::exists(note.path));
    return std::expected<void, note::AfterWriteError>{};
  };
  std::vector<std::string> final_texts;
  services.after_write = {note::function_hook("before", probe), notes::daily_note_backlink_hook(),
                          std::make_shared<FinalProbe>(final_texts), note::function_hook("after", probe)};
  for (const Schedule& schedule : std::span(schedules).first(3)) {
    SCOPED_TRACE(schedule.name);
    fs::remove_all(config.output_dir);
    fs::remove_all(home / "data");
    fs::create_directories(config.output_dir);
    test_support::write_text(home / "daily-file", "");
    write_capture();
    seen.clear();
    final_texts.clear();
    config.summarization.notes_first = schedule.notes_first;
    const fs::path note = (this->*schedule.run)();
    ASSERT_FALSE(note.empty());
    EXPECT_EQ(seen, (std::vector<std::pair<fs::path, bool>>{{note, true}, {note, true}}));
    EXPECT_EQ(final_texts, std::vector<std::string>{read_file(note)});
    EXPECT_EQ(stable(read_file(note), home.path()), with_differences(read_file(goldens / "capture.md"), schedule.differences));
    EXPECT_EQ(test_support::read_text(home / "daily-file"), "");
  }
}

}  // namespace
}  // namespace orvane::pipeline
