#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::jobs {
namespace {

using test_support::ScopedEnv;
using test_support::ScopedTz;
using test_support::TempDir;

constexpr std::string_view required_keys =
    R"("id":"j1","mode":"meeting","content_type":"meeting","audio_path":"/a.wav","state":"queued",)"
    R"("created_at":"2025-03-04T09:15:27Z")";

std::string job_with(std::string_view extra) {
  return "{" + std::string(required_keys) + (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

std::string failure(const std::string& text) {
  auto r = parse_job(text);
  return r ? "read" : r.error().message;
}

class JobRecord : public ::testing::Test {
 protected:
  ScopedTz tz{"CET-1"};
};

TEST_F(JobRecord, RequiredKeysAloneReadWithDefaults) {
  auto job = parse_job(job_with(""));
  ASSERT_TRUE(job) << job.error().text();
  jobs::ProcessingJob want;
  want.id = "j1";
  want.audio_path = "/a.wav";
  // Held in local time: the same instant as the file's UTC text.
  want.created_at = {2025, 3, 4, 10, 15, 27, 0, 3600};
  EXPECT_EQ(*job, want);
}

TEST_F(JobRecord, ReaderCases) {
  const std::string states =
      "one of `queued`, `transcribing`, `transcript-only`, `diarizing`, `summarizing`, `saving`, `needs-review`, "
      "`nothing-to-transcribe`, `complete`, `failed`";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":"j1","state":"Queued"})", "unknown variant `Queued`, expected " + states},
      {job_with(R"("x":1)"), "read"},
      {R"({"id":"j1","mode":"quick_thought"})",
       "unknown variant `quick_thought`, expected one of `meeting`, `quick-thought`, `dictation`, `live-transcript`"},
      {job_with(R"("consent":{"na":null})"), "read"},
      {job_with(R"("consent":null)"), "read"},
      {job_with(R"("consent":"NA")"),
       "unknown variant `NA`, expected one of `verbal_all_parties`, `notice_in_invite`, `recorded_disclosed`, `na`, "
       "`unattested`"},
      {job_with(R"("retry_count":null)"), "invalid type: null, expected u32"},
      {job_with(R"("paused_spans":null)"), "invalid type: null, expected a sequence"},
      {job_with(R"("speakers_pending":null)"), "invalid type: null, expected a boolean"},
      {job_with(R"("run_stage":"after-write")"), "read"},
      {job_with(R"("run_stage":"Write")"),
       "unknown variant `Write`, expected one of `admit`, `transcribe`, `speakers`, `summarize`, `structure`, "
       "`write`, `after-write`, `speaker-pass`, `done`"},
      {job_with(R"("owner_pid":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {job_with(R"("owner_pid":-7)"), "invalid value: integer `-7`, expected u32"},
      {job_with(R"("word_count":12.0)"), "invalid type: floating point `12.0`, expected u64"},
      {job_with(R"("paused_spans":[{"start_ms":1,"len_ms":2,"note":"x"}])"), "read"},
      {job_with(R"("paused_spans":[{"start_ms":1}])"), "missing field `len_ms`"},
      {job_with(R"("paused_spans":[[1,2,3]])"), "trailing characters"},
      {job_with(R"("recording_health":{})"), "read"},
      {job_with(R"("recording_health":[])"), "read"},
      {job_with(R"("recording_health":{"capture_warnings":[{"kind":"other","source":"voice","message":"m","diagnostic_confidence":"high"}]})"),
       "invalid type: unit variant, expected struct variant"},
      {job_with(R"("recording_health":{"capture_warnings":[{"kind":{"other":{}},"source":"voice","message":"m","diagnostic_confidence":"high"}]})"),
       "missing field `code`"},
      {job_with(R"("recording_health":{"capture_warnings":[{"kind":{"other":{"code":"a","code":"b"}},"source":"voice","message":"m","diagnostic_confidence":"high"}]})"),
       "duplicate field `code`"},
      {job_with(R"("recording_health":{"capture_warnings":[{"kind":{"other":"x"},"source":"voice","message":"m","diagnostic_confidence":"high"}]})"),
       "invalid type: string \"x\", expected struct variant FailureKind::Other"},
      {job_with(R"("recording_health":{"capture_warnings":[{"kind":{"other":[]},"source":"voice","message":"m","diagnostic_confidence":"high"}]})"),
       "invalid length 0, expected struct variant FailureKind::Other with 1 element"},
      {job_with(R"("recording_health":{"capture_warnings":[{"kind":{"silent":null},"source":"both","message":"m"}]})"),
       "missing field `diagnostic_confidence`"},
      {job_with(R"("recording_health":{"diarization_path":"ml-bleed-degraded","voice_stem_active_ratio":1})"), "read"},
      {job_with(R"("started_at":"2025-03-04T09:15:27")"), "premature end of input"},
      {job_with(R"("started_at":"2025-03-04 09:15:27.5+05:30")"), "read"},
      {job_with(R"("started_at":1741079727)"),
       "invalid type: integer `1741079727`, expected an RFC 3339 formatted date and time string"},
      {job_with(R"("calendar_event":null)"), "read"},
      {job_with(R"("calendar_event":{"title":"T"})"), "missing field `start`"},
      {job_with(R"("id":"j1")"), "duplicate field `id`"},
      {job_with("") + " \n\t\r\n", "read"},
      {job_with("") + " x", "trailing characters"},
      {R"({"id":"j1","mode":"meeting","content_type":"memo","audio_path":"/a","state":"failed"})",
       "missing field `created_at`"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(failure(text), want) << text;
}

TEST_F(JobRecord, NestedValuesAndForms) {
  auto job = parse_job(job_with(
      R"("consent":{"na":null},"recording_health":{"voice_stem_active_ratio":1,"capture_warnings":[)"
      R"({"kind":{"other":{"code":"E42","extra":true}},"source":"system","message":"m","diagnostic_confidence":"inferred"},)"
      R"([{"other":["E7"]},"backend","n","high"],)"
      R"({"kind":{"silent":null},"source":"voice","message":"quiet","diagnostic_confidence":"high"}]},)"
      R"("started_at":"2025-03-04T09:15:27.25+05:30")"));
  ASSERT_TRUE(job) << job.error().text();
  EXPECT_EQ(job->consent, note::markdown::ConsentBasis::Na);
  ASSERT_TRUE(job->recording_health);
  EXPECT_EQ(job->recording_health->voice_stem_active_ratio, 1.0f);
  const auto& warnings = job->recording_health->capture_warnings;
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0].kind, note::markdown::FailureKind::other("E42"));
  EXPECT_EQ(warnings[1].kind, note::markdown::FailureKind::other("E7"));
  EXPECT_EQ(warnings[2].kind.name, note::markdown::FailureKind::Silent);
  EXPECT_EQ(job->started_at, (base::timefmt::DateTime{2025, 3, 4, 4, 45, 27, 250'000'000, 3600}));
}

TEST_F(JobRecord, ArrayFormNeedsTheFirstNine) {
  const std::string nine = R"(["j1","dictation","note",null,"/a.wav",null,"complete","done","2025-03-04T09:15:27Z")";
  auto job = parse_job(nine + "]");
  ASSERT_TRUE(job) << job.error().text();
  EXPECT_EQ(job->state, jobs::JobState::Complete);
  EXPECT_EQ(job->retry_count, 0u);
  EXPECT_EQ(parse_job(R"(["j1","dictation","note",null,"/a.wav",null,"complete","done"])").error().message,
            "invalid length 8, expected struct ProcessingJob with 33 elements");
}

jobs::ProcessingJob full_job() {
  jobs::ProcessingJob job;
  job.id = "20250304-091527-ab12";
  job.mode = storage::RecordingMode::QuickThought;
  job.content_type = note::markdown::ContentType::Memo;
  job.title = "Thought";
  job.audio_path = "/data/recordings/a b.wav";
  job.output_path = "/notes/thought.md";
  job.state = jobs::JobState::NeedsReview;
  job.stage = "Needs review";
  job.created_at = base::timefmt::to_local(base::timefmt::DateTime{2025, 3, 4, 9, 15, 27, 118'203'000, 0});
  job.started_at = job.finished_at = job.notice_dismissed_at = job.created_at;
  job.recording_started_at = job.recording_finished_at = job.call_ended_at = job.created_at;
  job.context_session_id = "ctx";
  job.user_notes = "notes\nwith \"quotes\"";
  job.pre_context = "pre";
  job.consent = note::markdown::ConsentBasis::RecordedDisclosed;
  job.consent_notice = "notice";
  job.calendar_event = calendar::CalendarEvent{};
  job.calendar_event->title = "Standup";
  job.calendar_event->minutes_until = -2;
  job.template_slug = "standup";
  job.recording_health = note::markdown::RecordingHealth{0.1f, 0.25f, std::nullopt,
                                                   {{note::markdown::FailureKind::other("E1"), note::markdown::CaptureSource::Both,
                                                     "w", note::markdown::DiagnosticConfidence::Inferred}},
                                                   note::markdown::DiarizationPath::StemEnergy};
  job.word_count = 1234;
  job.error = "boom";
  job.owner_pid = 4242;
  job.retry_count = 2;
  job.call_app = "zoom";
  job.empty_capture = jobs::EmptyCaptureReason::CallAudioSilent;
  job.continues_job = "prev";
  job.paused_spans = {{1000, 500}, {4000, 250}};
  job.speakers_pending = true;
  job.run_stage = jobs::RunStage::SpeakerPass;
  return job;
}

TEST_F(JobRecord, WriterLeavesOutEmptyFieldsAndRoundTrips) {
  jobs::ProcessingJob minimal = *parse_job(job_with(""));
  EXPECT_EQ(job_text(minimal),
            "{\n"
            "  \"id\": \"j1\",\n"
            "  \"mode\": \"meeting\",\n"
            "  \"content_type\": \"meeting\",\n"
            "  \"audio_path\": \"/a.wav\",\n"
            "  \"state\": \"queued\",\n"
            "  \"created_at\": \"2025-03-04T10:15:27+01:00\",\n"
            "  \"retry_count\": 0\n"
            "}");
  EXPECT_EQ(parse_job(job_text(minimal)), minimal);

  const jobs::ProcessingJob full = full_job();
  const std::string text = job_text(full);
  EXPECT_NE(text.find(R"("voice_stem_active_ratio": 0.1,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("kind": {)"), std::string::npos);
  EXPECT_NE(text.find(R"("run_stage": "speaker-pass")"), std::string::npos) << text;
  auto back = parse_job(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, full);
}

class JobFiles : public JobRecord {
 protected:
  TempDir dir;
  ScopedEnv data{"ORVANE_DATA_DIR", dir.path().string()};

  void SetUp() override { std::filesystem::create_directories(archive_dir()); }
};

TEST_F(JobFiles, LoadFallsBackToTheArchive) {
  jobs::ProcessingJob job = full_job();
  ASSERT_TRUE(write_job_to(jobs_dir() / (job.id + ".json"), job));
  auto active = load_job_with_source(job.id);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->source, JobSource::Active);
  EXPECT_EQ(active->job, job);

  // An active file that does not parse gives way to the archived one.
  test_support::write_text(jobs_dir() / (job.id + ".json"), "{\"id\":");
  job.state = jobs::JobState::Complete;
  ASSERT_TRUE(write_job_to(archive_dir() / (job.id + ".json"), job));
  auto archived = load_job_with_source(job.id);
  ASSERT_TRUE(archived);
  EXPECT_EQ(archived->source, JobSource::Archive);
  EXPECT_EQ(archived->job.state, jobs::JobState::Complete);

  test_support::write_text(archive_dir() / (job.id + ".json"), "[]");
  EXPECT_FALSE(load_job(job.id));
  EXPECT_FALSE(load_job("missing"));
  // A failed read leaves both files where they were.
  EXPECT_EQ(test_support::read_text(jobs_dir() / (job.id + ".json")), "{\"id\":");
}

TEST_F(JobFiles, ScanListsUnreadableFilesByName) {
  jobs::ProcessingJob a = *parse_job(job_with(""));
  jobs::ProcessingJob b = a;
  b.id = "j2";
  ASSERT_TRUE(write_job_to(jobs_dir() / "j1.json", a));
  ASSERT_TRUE(write_job_to(jobs_dir() / "j2.json", b));
  test_support::write_text(jobs_dir() / "bad.json", job_with(R"("state":"paused")"));
  test_support::write_text(jobs_dir() / "latin1.json", "{\"id\":\"caf\xe9\"}");
  test_support::write_text(jobs_dir() / "j3.json.tmp", "half a rec");
  test_support::write_text(jobs_dir() / "notes.JSON", "ignored: not exactly json");
  // The live transcript's manifests beside a job's audio are not records.
  test_support::write_text(jobs_dir() / "j1.live.json", "{\"version\":1}");
  test_support::write_text(jobs_dir() / "j2.undo.live.json", "{\"version\":1}");

  const JobScan scan = scan_jobs(jobs_dir());
  ASSERT_EQ(scan.jobs.size(), 2u);
  EXPECT_EQ(scan.jobs[0].id, "j1");
  EXPECT_EQ(scan.jobs[1].id, "j2");
  ASSERT_EQ(scan.unreadable.size(), 2u);
  EXPECT_EQ(scan.unreadable[0].path, jobs_dir() / "bad.json");
  EXPECT_EQ(scan.unreadable[0].reason, "duplicate field `state` at line 1 column 135");
  EXPECT_EQ(scan.unreadable[1].path, jobs_dir() / "latin1.json");
  EXPECT_EQ(scan.unreadable[1].reason, "stream did not contain valid UTF-8");
  EXPECT_TRUE(std::filesystem::exists(jobs_dir() / "bad.json"));
  EXPECT_TRUE(scan_jobs(dir.path() / "absent").jobs.empty());
}

// Every kind of entry a scan of `jobs/` or the archive meets: only a regular file named
// `<id>.json` that holds job <id> is that job. A writer's staging file and a continued
// call's journal are no records at all; a link, a FIFO, a folder and another job's
// record under this name are named as unreadable and left where they are, and a load by
// id reads none of them.
TEST_F(JobFiles, EveryKindOfEntryIsReadOnlyAsTheRecordItsNameSays) {
  namespace fs = std::filesystem;
  for (const fs::path& folder : {jobs_dir(), archive_dir()}) {
    SCOPED_TRACE(folder.string());
    fs::remove_all(jobs_dir());
    fs::create_directories(archive_dir());
    jobs::ProcessingJob one = *parse_job(job_with(""));
    one.state = folder == archive_dir() ? JobState::Complete : JobState::Queued;
    ASSERT_TRUE(write_job_to(folder / "j1.json", one));
    const std::string text = job_text(one);
    test_support::write_text(folder / ".tmpAAAAAA.j1.json", text);
    test_support::write_text(folder / "j1.join.json", R"({"output_path":null})");
    test_support::write_text(folder / "j2.json", text);
    jobs::ProcessingJob linked = one;
    linked.id = "link";
    ASSERT_TRUE(write_job_to(dir.path() / "elsewhere" / "link.json", linked));
    fs::create_symlink(dir.path() / "elsewhere" / "link.json", folder / "link.json");
    ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);
    fs::create_directories(folder / "folder.json");

    const JobScan scan = scan_jobs(folder);
    ASSERT_EQ(scan.jobs.size(), 1u);
    EXPECT_EQ(scan.jobs[0], one);
    std::vector<std::pair<fs::path, std::string>> unreadable;
    for (const auto& u : scan.unreadable) unreadable.emplace_back(u.path, u.reason);
    EXPECT_EQ(unreadable, (std::vector<std::pair<fs::path, std::string>>{
                              {folder / "fifo.json", "not a regular file"},
                              {folder / "folder.json", "not a regular file"},
                              {folder / "j2.json", R"(its id "j1" is not its file name "j2")"},
                              {folder / "link.json", "not a regular file"},
                          }));
    EXPECT_EQ(scan_paths(folder), (std::vector<fs::path>{folder / "j1.json", folder / "j2.json"}));
    EXPECT_EQ(load_job("j1"), one);
    for (const char* id : {"j2", "link", "fifo", "folder"}) EXPECT_FALSE(load_job(id)) << id;
    EXPECT_EQ(test_support::read_text(folder / "j2.json"), text);
    EXPECT_TRUE(fs::is_symlink(folder / "link.json"));
    if (folder == archive_dir()) {
      const auto ended = terminal_jobs_written_since({});
      ASSERT_EQ(ended.size(), 1u);
      EXPECT_EQ(ended[0], one);
    }
  }
}

}  // namespace
}  // namespace orvane::jobs
