// One queued capture through the real pipeline: the worker's own loop, transcription
// to the transcript-first note (a stub transcriber), the notes-first enrichment with a
// stub stem diarizer and the loopback model server standing in for the summary
// provider, then the deferred speaker refinement while nothing else is queued.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <thread>

#include "orvane/calendar/calendar.hpp"
#include "orvane/events/insights.hpp"
#include "orvane/events/kinds.hpp"
#include "orvane/events/delivery.hpp"
#include "orvane/events/log.hpp"
#include "orvane/events_automations/delivery.hpp"
#include "orvane/events_automations/pending.hpp"
#include "orvane/events_automations/secrets.hpp"
#include "orvane/graph/screen_context_cleanup.hpp"
#include "orvane/graph/screen_context_store.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/jobs_worker/engines.hpp"
#include "orvane/jobs_worker/worker_pipeline.hpp"
#include "orvane/pipeline/speaker_stage.hpp"
#include "provider_stub.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::jobs_worker {
namespace {

namespace fs = std::filesystem;
using test_support::ProviderStub;
using test_support::StubAnswer;

class TwoSpeakers final : public pipeline::SpeakerDiarizer {
 public:
  pipeline::SourceDiarization stems(const fs::path&, const config::Config&, const pipeline::TranscriptWindows&) override {
    passes.push_back("stems");
    return result();
  }
  pipeline::SourceDiarization ml(const fs::path&, const config::Config&, const pipeline::TranscriptWindows&) override {
    passes.push_back("ml");
    return result();
  }
  std::vector<std::string> passes;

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

std::optional<events::SpeakersRefined> speakers_refined() {
  for (const events::EventEnvelope& e : events::read_events())
    if (const auto* refined = std::get_if<events::SpeakersRefined>(&e.event)) return *refined;
  return std::nullopt;
}

// A webhook endpoint on the loopback that answers 204 and counts the posts.
class WebhookReceiver {
 public:
  WebhookReceiver() {
    server_.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++posts;
      res.status = 204;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() before the loop runs would be lost, and the join would wait for ever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~WebhookReceiver() { stop(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/in"; }
  void stop() {
    if (!serving_.joinable()) return;
    server_.stop();
    serving_.join();
  }
  std::atomic<int> posts = 0;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread serving_;
};

class WorkerPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    llm.answer_always(StubAnswer::json(
        {{"response", "KEY POINTS:\n- Launch moves to Friday [0:00]\nACTION ITEMS:\n- @SPEAKER_1: send the deck [0:05]\n"},
         {"done", true}}));
    config.output_dir = home / "meetings";
    fs::create_directories(config.output_dir);
    config.transcription.min_words = 3;
    config.summarization.engine = "ollama";
    config.summarization.ollama_url = llm.url();
    services.attribution_engines = std::make_shared<const pipeline::AttributionEngines>();
    services.diarizer = diarizer;
    services.transcriber.transcribe_path = [](const fs::path&, note::markdown::ContentType, const config::Config&,
                                              const transcribe::DecodeHints&) -> pipeline::TranscribeResult {
      transcribe::BatchTranscript t;
      t.text = "[0:00] We need to plan the launch\n[0:05] I will send the deck\n";
      t.stats.audio_secs = 12;
      return t;
    };
  }

  // One queued capture, the queue drained; the job as it ended.
  jobs::ProcessingJob run_one_job(std::optional<std::string> session = std::nullopt) {
    jobs::ProcessingJob job;
    job.context_session_id = std::move(session);
    job.id = "job-1";
    job.created_at = base::timefmt::DateTime{2025, 3, 4, 10, 0, 0, 0, 0};
    job.stage = "Queued for processing";
    job.audio_path = home / "data" / "jobs" / "job-1.wav";
    fs::create_directories(job.audio_path.parent_path());
    test_support::write_text(job.audio_path, "RIFF");
    EXPECT_TRUE(jobs::write_job_to(jobs::job_path(job.id), job));
    auto ran = process_pending_jobs_with_transcriber(
        config, [&](const jobs::ProcessingJob& j) { states.push_back(j.state); }, pipeline_worker_services(services));
    EXPECT_TRUE(ran) << ran.error().text();
    auto done = jobs::load_job(job.id);
    EXPECT_TRUE(done);
    return done ? *done : job;
  }

  test_support::TempDir home;
  test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", (home / "data").string()};
  test_support::ScopedEnv config_env{"ORVANE_CONFIG_PATH", (home / "config.toml").string()};
  ProviderStub llm;
  config::Config config;
  std::shared_ptr<TwoSpeakers> diarizer = std::make_shared<TwoSpeakers>();
  pipeline::PipelineServices services;
  std::vector<jobs::JobState> states;
};

TEST_F(WorkerPipeline, QueuedCaptureBecomesAnEnrichedThenRefinedNote) {
  const jobs::ProcessingJob done = run_one_job();
  EXPECT_EQ(done.state, jobs::JobState::Complete) << done.error.value_or("");
  EXPECT_FALSE(done.speakers_pending);
  EXPECT_EQ(done.run_stage, jobs::RunStage::Done);
  ASSERT_TRUE(done.output_path);
  const std::string text = test_support::read_text(*done.output_path);
  EXPECT_NE(text.find("status: complete"), std::string::npos) << text;
  EXPECT_NE(text.find("Launch moves to Friday"), std::string::npos) << text;
  EXPECT_NE(text.find("send the deck"), std::string::npos);
  for (jobs::JobState stage : {jobs::JobState::Diarizing, jobs::JobState::Summarizing, jobs::JobState::Saving})
    EXPECT_NE(std::find(states.begin(), states.end(), stage), states.end()) << static_cast<int>(stage);
  // The fast stem pass first, then the refinement's ML pass on the note it left.
  EXPECT_EQ(diarizer->passes, (std::vector<std::string>{"stems", "ml"}));
  // The refinement found the note under the name the enrichment gave it, unedited.
  const auto refined = speakers_refined();
  ASSERT_TRUE(refined);
  EXPECT_EQ(refined->path, done.output_path->string());
  EXPECT_TRUE(refined->rewritten) << refined->skipped.value_or("");
  EXPECT_FALSE(llm.requests().empty());
}

// The context session a job names is marked complete with its note, and the programs'
// cleanup removes the meeting's screenshots once it is summarised.
TEST_F(WorkerPipeline, AFinishedJobMarksItsContextSessionAndCleansItsScreenshots) {
  namespace context = graph::context_store;
  services.after_write = real_engines().after_write;
  context::NewContextSession fresh;
  fresh.started_at = base::timefmt::DateTime{2025, 3, 4, 9, 0, 0, 0, 0};
  auto session = context::start_session(fresh);
  ASSERT_TRUE(session) << session.error().text();
  const fs::path shots = home / "data" / "screens" / "job-1";
  fs::create_directories(shots);
  test_support::write_text(shots / "screen-0000-0000s.png", "png");
  ASSERT_TRUE(context::mark_screen_context_waiting(session->id, shots));

  const jobs::ProcessingJob done = run_one_job(session->id);
  ASSERT_EQ(done.state, jobs::JobState::Complete) << done.error.value_or("");
  ASSERT_TRUE(done.output_path);
  auto db = context::open_db_at(context::db_path());
  ASSERT_TRUE(db);
  auto marked = context::query_session_by_id(*db, session->id);
  ASSERT_TRUE(marked && *marked);
  EXPECT_EQ((*marked)->state, context::ContextSessionState::Complete);
  EXPECT_EQ((*marked)->metadata["job_id"], "job-1");
  EXPECT_EQ((*marked)->metadata["job_state"], "complete");
  EXPECT_EQ((*marked)->content_type, note::markdown::ContentType::Meeting);
  auto links = context::list_links_for_session(session->id);
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 2u);
  EXPECT_EQ((*links)[0].kind, context::ContextLinkKind::MarkdownArtifact);
  EXPECT_EQ((*links)[0].target, done.output_path->string());
  EXPECT_EQ((*links)[0].metadata["source_path"], fs::canonical(*done.output_path).string());
  // The mark comes before the speaker pass, which may still move the audio.
  EXPECT_EQ((*links)[1].kind, context::ContextLinkKind::AudioCapture);
  EXPECT_FALSE(fs::exists(shots));
  EXPECT_EQ(context::screen_context_status_from_metadata(**marked).state, context::ScreenContextState::Cleaned);
}

// The programs' calendar lookup: a recording made during a cached Google meeting is
// linked to it.
TEST_F(WorkerPipeline, TheProgramsEnginesLinkARecordingToTheMeetingAroundIt) {
  config::Config calendar_only;
  calendar_only.calendar.enabled = true;
  calendar_only.calendar.provider = "google";
  calendar_only.calendar.sources = {"google"};
  ASSERT_TRUE(calendar_only.save_to(config::Config::config_path()));
  calendar::CalendarEvent launch;
  launch.id = "g-launch";
  launch.title = "Launch review";
  // The job's recording has no start of its own, so its file's time (now) is looked up.
  const auto now = base::timefmt::Clock::now();
  launch.start = base::timefmt::rfc3339_local(now - std::chrono::minutes(30));
  launch.end = base::timefmt::rfc3339_local(now + std::chrono::minutes(30));
  launch.attendees = {"Ana Ruiz"};
  calendar::set_google_events({launch});
  services.events_overlapping = real_engines().events_overlapping;

  const jobs::ProcessingJob done = run_one_job();
  calendar::set_google_events({});
  ASSERT_TRUE(done.output_path) << done.error.value_or("");
  const std::string text = test_support::read_text(*done.output_path);
  EXPECT_NE(text.find("Launch review"), std::string::npos) << text;
}

// The programs' own hooks: a finished job's summary leaves its insights on the log.
TEST_F(WorkerPipeline, TheProgramsEnginesRecordAFinishedJobsInsights) {
  services.after_write = real_engines().after_write;
  const jobs::ProcessingJob done = run_one_job();
  ASSERT_TRUE(done.output_path);
  const auto insights = events::read_insights();
  ASSERT_FALSE(insights.empty());
  for (const auto& r : insights) EXPECT_EQ(r.insight.source_meeting, done.output_path->string());
}

// Once the note is final, the meeting-ready notice: its event, and the enabled webhook
// receives the document.
TEST_F(WorkerPipeline, AFinishedJobIsAnnouncedAndDeliveredToTheWebhook) {
  WebhookReceiver receiver;
  test_support::ScopedEnv secret{"PELLUM_TEST_HOOK_SECRET", "pwk_test"};
  config.automations.min_duration_secs = 0;
  config.automations.webhooks = {{"wh_worker1", "Worker hook", receiver.url(), true, "PELLUM_TEST_HOOK_SECRET"}};

  const jobs::ProcessingJob done = run_one_job();
  EXPECT_TRUE(events_automations::wait_for_deliveries());
  receiver.stop();
  ASSERT_TRUE(done.output_path);
  int ready = 0;
  for (const events::EventEnvelope& e : events::read_events())
    if (const auto* r = std::get_if<events::MeetingReady>(&e.event)) ready += r->path == done.output_path->string();
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(receiver.posts, 1);
  const auto log = events::automations::read_deliveries(home / "data" / "automations");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].ok) << log[0].error.value_or("");
}

TEST_F(WorkerPipeline, ClassicRoadLeavesNoSpeakerPass) {
  config.summarization.notes_first = false;
  const jobs::ProcessingJob done = run_one_job();
  EXPECT_EQ(done.state, jobs::JobState::Complete) << done.error.value_or("");
  EXPECT_FALSE(done.speakers_pending);
  ASSERT_TRUE(done.output_path);
  EXPECT_NE(test_support::read_text(*done.output_path).find("Launch moves to Friday"), std::string::npos);
  EXPECT_EQ(diarizer->passes, std::vector<std::string>{"ml"});
  EXPECT_FALSE(speakers_refined());
}

// The worker's qmd refresh is the knowledge layer's retirement; its answer is a warning.
TEST(WorkerQmdRefresh, IsTheMirrorRetirement) {
  const WorkerServices services = pipeline_worker_services(pipeline::PipelineServices{});
  ASSERT_TRUE(services.refresh_qmd_collection);
  auto refreshed = services.refresh_qmd_collection(config::Config{});
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error().text(), "no QMD collection is configured");
}

// A worker killed while it delivered left the delivery pending: the next processing run
// sends it, even with nothing queued.
TEST_F(WorkerPipeline, TheNextRunSendsWhatAKilledRunLeftPending) {
  WebhookReceiver receiver;
  test_support::ScopedEnv secret{"PELLUM_TEST_HOOK_SECRET", "pwk_test"};
  config.automations.min_duration_secs = 0;
  config.automations.webhooks = {{"wh_worker1", "Worker hook", receiver.url(), true, "PELLUM_TEST_HOOK_SECRET"}};
  const fs::path note = config.output_dir / "Launch.md";
  test_support::write_text(note, "---\ntitle: Launch\ndate: 2025-03-04T10:00:00+00:00\ntype: meeting\n---\n\nWe met.\n");
  const auto meeting = events_automations::ReadyMeeting::read(note);
  ASSERT_TRUE(meeting) << meeting.error().text();
  const auto dir = events_automations::automations_dir();
  // What the killed run left: the record, its lock free.
  ASSERT_TRUE(events_automations::PendingClaim::start(
                  dir, {"wh_worker1", meeting->id, meeting->revision, "Launch", note.string(), meeting->created_at})
                  .value());

  ASSERT_TRUE(run_processing_worker(config, [](const jobs::ProcessingJob&) {}));
  receiver.stop();
  EXPECT_EQ(receiver.posts, 1);
  const auto log = events::automations::read_deliveries(dir);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].ok) << log[0].error.value_or("");
  EXPECT_EQ(log[0].meeting_id, meeting->id);
  EXPECT_TRUE(events_automations::list_pending(dir).empty());
}

}  // namespace
}  // namespace orvane::jobs_worker
