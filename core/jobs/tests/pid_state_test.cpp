#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include "orvane/base/json/nlohmann.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvane/jobs/jobs.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/status.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"

namespace {

namespace fs = std::filesystem;
namespace pid = orvane::storage::pid;
using orvane::jobs::JobState;
using orvane::jobs::ProcessingJob;
using orvane::storage::ProcessingStatus;
using orvane::storage::RecordingMetadata;
using orvane::storage::RecordingMode;
using orvane::storage::RecordingObservation;
using orvane::test_support::ChildProcess;
using orvane::test_support::LockHolder;
using orvane::test_support::PellumNamedSleep;
using orvane::test_support::ScopedEnv;
using orvane::test_support::TempDir;
using orvane::test_support::dead_pid;
using orvane::test_support::read_text;
using orvane::test_support::sleep_argv;

using orvane::test_support::mode_of;
using orvane::test_support::own_pid;

// The names in a directory: temporary files left behind show up here.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class RecordingState : public orvane::test_support::DataDirTest {
 protected:
  // This process records: its own claim, which a pid written by hand is not.
  static void record_here() { ASSERT_TRUE(pid::create()); }
  // This process is the processing worker, for as long as the guard lives.
  static orvane::storage::PidGuard work_here() {
    auto guard = orvane::jobs::create_worker_guard();
    EXPECT_TRUE(guard);
    return std::move(*guard);
  }

  RecordingObservation observe() const {
    auto observed = pid::check_recording_observed();
    EXPECT_TRUE(observed) << observed.error().text();
    return observed.value_or(RecordingObservation{});
  }
};

// --- Stop requests -----------------------------------------------------------------

TEST_F(RecordingState, StopRequestIsTakenOnlyByTheProcessItIsMeantFor) {
  // A request aimed at another recording stays while that recording holds its file; one
  // aimed at a process that holds nothing is litter, whatever runs under that pid.
  LockHolder other(file("recording.pid"));
  ChildProcess unrelated(sleep_argv());
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::string content;
    bool for_us;
    bool kept;
  };
  const Case cases[] = {
      {" stop-pid:" + self + " \n", true, false},
      {"stop-pid: +" + self, true, false},
      {"stop", true, false},
      {"stop-pid:", true, false},     // no target: untargeted
      {"stop-pid:abc", true, false},  // unreadable target: ours to take
      {"", true, false},
      {"stop-pid:" + std::to_string(other.pid()), false, true},
      {"stop-pid:" + std::to_string(unrelated.pid()), false, false},
      {"stop-pid:" + std::to_string(dead_pid()), false, false},
      {"stop-pid:0", false, false},  // 0 names no process: never probed, litter
      {"stop-pid:1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE('"' + c.content + '"');
    put("recording.stop", c.content);
    EXPECT_EQ(pid::check_and_clear_sentinel_for(own_pid()), c.for_us);
    EXPECT_EQ(fs::exists(file("recording.stop")), c.kept);
  }
  fs::remove(file("recording.stop"));
  EXPECT_FALSE(pid::check_and_clear_sentinel_for(own_pid()));
}

TEST_F(RecordingState, StopRequestReplacesTheLastOneInAPrivateDirectory) {
  ::umask(022);
  ASSERT_TRUE(pid::request_stop_sentinel("stop-pid:12345"));
  ASSERT_TRUE(pid::request_stop_sentinel("stop"));
  EXPECT_EQ(read_text(file("recording.stop")), "stop");
  EXPECT_EQ(mode_of(data_), 0700u);
  EXPECT_EQ(mode_of(file("recording.stop")), 0600u);
  EXPECT_EQ(names_in(data_), std::vector<std::string>{"recording.stop"});
}

// A reader that catches a request half-written must not take it for an untargeted stop.
TEST_F(RecordingState, ReaderNeverSeesAStopMeantForAnotherProcessAsItsOwn) {
  LockHolder other(file("recording.pid"));
  const std::string aimed = fmt::format("stop-pid:{}", other.pid());
  std::atomic<bool> writing{true};
  std::atomic<int> taken{0};
  std::thread reader([&] {
    while (writing.load())
      if (pid::check_and_clear_sentinel_for(own_pid())) ++taken;
  });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(pid::request_stop_sentinel(aimed));
  writing.store(false);
  reader.join();
  EXPECT_EQ(taken.load(), 0);
  EXPECT_EQ(read_text(file("recording.stop")), aimed);
}

TEST_F(RecordingState, RecordingClaimConsumesAStopMeantForItFirst) {
  put("recording.stop", fmt::format("stop-pid:{}", ::getpid()));
  ASSERT_TRUE(pid::create());
  EXPECT_FALSE(fs::exists(file("recording.stop")));
}

// --- Observation -------------------------------------------------------------------

TEST_F(RecordingState, OneTokenPerRecordingOwner) {
  EXPECT_EQ(observe(), (RecordingObservation{std::nullopt, std::nullopt}));

  auto first = std::make_unique<LockHolder>(file("recording.pid"));
  put("recording-meta.json", R"({"mode":"meeting"})");
  const RecordingObservation seen = observe();
  ASSERT_TRUE(seen.token);
  ASSERT_TRUE(seen.owner);
  EXPECT_EQ(seen.owner->pid, first->pid());
  EXPECT_EQ(observe(), seen);

  first.reset();  // the owner dies without cleaning up
  EXPECT_EQ(observe(), (RecordingObservation{seen.token, std::nullopt}));
  EXPECT_FALSE(fs::exists(file("recording.pid")));
  EXPECT_FALSE(fs::exists(file("recording-meta.json")));

  LockHolder second(file("recording.pid"));
  const RecordingObservation next = observe();
  ASSERT_TRUE(next.owner);
  EXPECT_EQ(next.owner->pid, second.pid());
  EXPECT_EQ(next.token, *seen.token + 1);
}

// A recording in another pid namespace writes the pid it has there, perhaps the same
// as an earlier recording's: the claim of a new file is a new recording all the same.
TEST_F(RecordingState, ANewClaimIsANewRecordingWhateverPidItWrites) {
  auto first = std::make_unique<LockHolder>(file("recording.pid"), "2");
  const RecordingObservation seen = observe();
  first.reset();
  LockHolder second(file("recording.pid"), "2");
  const RecordingObservation next = observe();
  ASSERT_TRUE(next.owner);
  EXPECT_EQ(next.owner->pid, 2u);
  EXPECT_NE(next.token, seen.token);
}

TEST_F(RecordingState, AcceptedStopCountsOnlyForItsOwnRecording) {
  auto first = std::make_unique<LockHolder>(file("recording.pid"));
  const RecordingObservation recording = observe();
  pid::accept_recording_stop(recording);
  EXPECT_FALSE(pid::recording_stop_accepted(recording)) << "still recording";

  first.reset();
  const RecordingObservation ended = observe();
  EXPECT_TRUE(pid::recording_stop_accepted(ended));

  // The next recording has a token of its own; the old acceptance does not carry over.
  auto second = std::make_unique<LockHolder>(file("recording.pid"));
  const RecordingObservation next = observe();
  EXPECT_NE(next.token, recording.token);
  second.reset();
  const RecordingObservation next_ended = observe();
  EXPECT_FALSE(pid::recording_stop_accepted(next_ended));
  EXPECT_FALSE(pid::recording_stop_accepted(ended));
}

TEST_F(RecordingState, InvalidationAndANewDataDirectoryForgetTheRecording) {
  record_here();
  const RecordingObservation before = observe();
  pid::invalidate_recording_observation();
  const RecordingObservation after = observe();
  ASSERT_TRUE(after.owner);
  EXPECT_EQ(after.owner->pid, own_pid());
  EXPECT_TRUE(after.owner->ours);
  EXPECT_NE(after.token, before.token);

  // Acceptance is refused once the state belongs to another data directory.
  TempDir other;
  ScopedEnv moved("ORVANE_DATA_DIR", (other.path() / "data").string());
  pid::accept_recording_stop(after);
  EXPECT_FALSE(pid::recording_stop_accepted(RecordingObservation{after.token, std::nullopt}));
  EXPECT_EQ(observe(), (RecordingObservation{std::nullopt, std::nullopt}));
}

// Whatever a recording.pid nobody holds says, nobody records, and its file and the
// recording's metadata go; whatever one somebody holds says, somebody records.
TEST_F(RecordingState, ObservationCountsOnlyAHeldRecordingPid) {
  ChildProcess unrelated(sleep_argv());
  PellumNamedSleep program;
  ChildProcess pellum(program.argv());
  for (const std::string content : {std::string(), std::string("abc"), std::string("-1"), std::string("0"),
                                    std::string("1"), std::to_string(unrelated.pid()), std::to_string(pellum.pid()),
                                    std::to_string(own_pid()), std::string("4294967295")}) {
    SCOPED_TRACE(content);
    put("recording.pid", content);
    put("recording-meta.json", R"({"mode":"meeting"})");
    EXPECT_EQ(observe().owner, std::nullopt);
    EXPECT_FALSE(fs::exists(file("recording.pid")));
    EXPECT_FALSE(fs::exists(file("recording-meta.json")));

    LockHolder holder(file("recording.pid"), content);
    const auto held = observe().owner;
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->ours);
    EXPECT_TRUE(fs::exists(file("recording.pid")));
  }
}

// --- Processing status and recording metadata ---------------------------------------

TEST_F(RecordingState, ProcessingStatusIsWrittenCompactlyInFieldOrder) {
  ::umask(022);
  const auto worker = work_here();
  ASSERT_TRUE(pid::set_processing_status("Transcribing meeting", RecordingMode::QuickThought, "Standup", "job-1", 2));
  EXPECT_EQ(read_text(file("processing-status.json")),
            fmt::format(R"({{"processing":true,"stage":"Transcribing meeting","owner_pid":{},"mode":"quick-thought",)"
                        R"("title":"Standup","job_id":"job-1","job_count":2}})",
                        ::getpid()));
  EXPECT_EQ(mode_of(file("processing-status.json")), 0600u);
  const ProcessingStatus written{true, "Transcribing meeting", own_pid(), RecordingMode::QuickThought,
                                 "Standup", "job-1", 2};
  EXPECT_EQ(pid::read_processing_status(), written);

  ASSERT_TRUE(pid::set_processing_status(std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0));
  EXPECT_EQ(read_text(file("processing-status.json")),
            fmt::format(R"({{"processing":true,"stage":null,"owner_pid":{},"mode":null,"job_count":0}})", ::getpid()));
  EXPECT_EQ(names_in(data_), (std::vector<std::string>{"processing-status.json", "processing-worker.pid"}));

  ASSERT_TRUE(pid::clear_processing_status());
  ASSERT_TRUE(pid::clear_processing_status());
  EXPECT_EQ(pid::read_processing_status(), ProcessingStatus{});
}

TEST_F(RecordingState, MalformedProcessingStatusIsIgnoredAndKept) {
  const std::string owner = std::to_string(::getpid());
  const std::string cases[] = {
      "not json",
      "[]",
      R"({"processing":true,"owner_pid":)" + owner,  // cut short
      R"({"stage":"x","owner_pid":)" + owner + "}",
      R"({"processing":true})",
      R"({"processing":"yes","owner_pid":)" + owner + "}",
      R"({"processing":true,"owner_pid":-1})",
      R"({"processing":true,"owner_pid":1.5})",
      R"({"processing":true,"owner_pid":4294967296})",
      R"({"processing":true,"owner_pid":)" + owner + R"(,"mode":"podcast"})",
      R"({"processing":true,"owner_pid":)" + owner + R"(,"stage":5})",
      R"({"processing":true,"owner_pid":)" + owner + R"(,"job_count":-1})",
      R"({"processing":true,"owner_pid":)" + owner + R"(,"job_count":null})",
      R"({"processing":true,"owner_pid":)" + owner + R"(,"title":")" + "\xff" + R"("})",  // not UTF-8
      R"({"processing":true,"owner_pid":)" + owner + R"(,"title":")" + std::string(70000, 'a') + R"("})",
  };
  for (const auto& content : cases) {
    SCOPED_TRACE(content.substr(0, 80));
    put("processing-status.json", content);
    EXPECT_EQ(pid::read_processing_status(), ProcessingStatus{});
    EXPECT_TRUE(fs::exists(file("processing-status.json")));
  }
}

TEST_F(RecordingState, ProcessingStatusOfAGoneWriterIsRemoved) {
  for (std::uint32_t owner : {dead_pid(), 0u}) {
    put("processing-status.json", fmt::format(R"({{"processing":true,"owner_pid":{},"job_count":3}})", owner));
    EXPECT_EQ(pid::read_processing_status(), ProcessingStatus{});
    EXPECT_FALSE(fs::exists(file("processing-status.json"))) << owner;
  }
  // Missing optional members read as absent; unknown ones are skipped.
  const auto worker = work_here();
  ChildProcess writer(sleep_argv());
  put("processing-status.json", fmt::format(R"({{"processing":true,"owner_pid":{},"extra":[1]}})", writer.pid()));
  EXPECT_EQ(pid::read_processing_status(), (ProcessingStatus{true, std::nullopt, writer.pid(), std::nullopt, {}, {}, 0}));
}

TEST_F(RecordingState, RecordingMetadataRoundTrips) {
  ASSERT_TRUE(pid::write_recording_metadata_with_context(RecordingMode::LiveTranscript, "ctx-9"));
  EXPECT_EQ(read_text(file("recording-meta.json")), R"({"mode":"live-transcript","context_session_id":"ctx-9"})");
  EXPECT_EQ(pid::read_recording_metadata(), (RecordingMetadata{RecordingMode::LiveTranscript, "ctx-9"}));
  ASSERT_TRUE(pid::write_recording_metadata_with_context(RecordingMode::Dictation, std::nullopt));
  EXPECT_EQ(read_text(file("recording-meta.json")), R"({"mode":"dictation"})");

  for (const std::string bad : {"{}", R"({"mode":"Meeting"})", R"({"mode":"meeting","context_session_id":7})", "{"}) {
    put("recording-meta.json", bad);
    EXPECT_EQ(pid::read_recording_metadata(), std::nullopt) << bad;
  }
  ASSERT_TRUE(pid::clear_recording_metadata());
  ASSERT_TRUE(pid::clear_recording_metadata());
  EXPECT_EQ(pid::read_recording_metadata(), std::nullopt);
}

// --- Recording status ----------------------------------------------------------------

TEST_F(RecordingState, IdleStatusHasNothingToReport) {
  const auto status = orvane::jobs::pid::status_with_active_jobs({});
  EXPECT_EQ(status, orvane::jobs::RecordingStatus{});
  EXPECT_EQ(orvane::jobs::to_json(status).dump(),
            R"({"recording":false,"processing":false,"processing_stage":null,"recording_mode":null,)"
            R"("processing_title":null,"processing_job_id":null,"processing_job_count":0,"pid":null,)"
            R"("duration_secs":null,"wav_path":null,"mic_muted":false,"missing_source":null,"missing_since":null})");
}

TEST_F(RecordingState, ProcessingComesFromTheFirstActiveJob) {
  // The status file is not consulted while the queue has work.
  ASSERT_TRUE(pid::set_processing_status("Stale", RecordingMode::Meeting, "Old", "job-0", 9));
  ProcessingJob first;
  first.id = "job-2";
  first.output_path = "/notes/2026-01-05 standup.md";
  first.state = JobState::NeedsReview;
  first.mode = RecordingMode::QuickThought;
  first.owner_pid = 4242;
  ProcessingJob second;
  second.id = "job-3";
  second.title = "Later";
  second.stage = "Custom stage";
  const std::vector<ProcessingJob> jobs = {first, second};
  // Waiting for a worker is not being processed.
  EXPECT_FALSE(orvane::jobs::pid::status_with_active_jobs(jobs).processing);
  const auto worker = work_here();
  const auto status = orvane::jobs::pid::status_with_active_jobs(jobs);
  EXPECT_TRUE(status.processing);
  EXPECT_EQ(status.processing_stage, "Needs review \u2014 raw capture preserved");
  EXPECT_EQ(status.processing_title, "/notes/2026-01-05 standup.md");
  EXPECT_EQ(status.processing_job_id, "job-2");
  EXPECT_EQ(status.processing_job_count, 2u);
  EXPECT_EQ(status.recording_mode, RecordingMode::QuickThought);
  EXPECT_FALSE(status.recording);
}

TEST_F(RecordingState, RecordingStatusNamesTheOwnerAndItsWav) {
  record_here();
  put("current.wav", "RIFF");
  ASSERT_TRUE(pid::write_recording_metadata_with_context(RecordingMode::Dictation, std::nullopt));
  ASSERT_TRUE(pid::set_processing_status("Generating summary", RecordingMode::Meeting, std::nullopt, "job-7", 1));
  const auto worker = work_here();

  const auto status = orvane::jobs::pid::status_with_active_jobs({});
  EXPECT_TRUE(status.recording);
  EXPECT_EQ(status.pid, own_pid());
  EXPECT_EQ(status.wav_path, file("current.wav").string());
  ASSERT_TRUE(status.duration_secs);
  EXPECT_GE(*status.duration_secs, 0.0);
  EXPECT_EQ(status.recording_mode, RecordingMode::Dictation);
  {
    // The duration runs from the recording's start (its pid file), not from the WAV's
    // last write, which a recorder makes all the time.
    const struct timespec began[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 18, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file("recording.pid").c_str(), began, 0), 0);
    const auto running = orvane::jobs::pid::status_with_active_jobs({});
    ASSERT_TRUE(running.duration_secs);
    EXPECT_GE(*running.duration_secs, 18.0);
    EXPECT_LT(*running.duration_secs, 18.0 + 3600);
  }
  EXPECT_TRUE(status.processing);
  EXPECT_EQ(status.processing_stage, "Generating summary");

  // A modification time in the future gives no duration; the path is reported anyway.
  const struct timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file("current.wav").c_str(), later, 0), 0);
  EXPECT_EQ(orvane::jobs::pid::status_with_active_jobs({}).duration_secs, std::nullopt);
  fs::remove(file("current.wav"));
  EXPECT_EQ(orvane::jobs::pid::status_with_active_jobs({}).wav_path, file("current.wav").string());
}

// A recording that goes on without one of its sources, or with the microphone muted,
// says so while it records; a file left by an earlier recording says nothing when idle.
TEST_F(RecordingState, RecordingStatusSaysWhatTheRecordingIsWithout) {
  put("mic_mute", "");
  ASSERT_TRUE(pid::write_missing_source({"system", "usb.monitor", "2027-01-01T10:00:00+01:00"}));
  EXPECT_EQ(orvane::jobs::pid::status_with_active_jobs({}), orvane::jobs::RecordingStatus{});
  record_here();
  const auto status = orvane::jobs::pid::status_with_active_jobs({});
  EXPECT_TRUE(status.mic_muted);
  EXPECT_EQ(status.missing_source, "system");
  EXPECT_EQ(status.missing_since, "2027-01-01T10:00:00+01:00");
  ASSERT_TRUE(pid::clear_missing_source());
  fs::remove(file("mic_mute"));
  const auto whole = orvane::jobs::pid::status_with_active_jobs({});
  EXPECT_FALSE(whole.mic_muted);
  EXPECT_EQ(whole.missing_source, std::nullopt);
}

// A live transcript or a dictation listens without recording; the microphone it misses
// is shown all the same, and only while it runs.
TEST_F(RecordingState, AListenerSaysWhichMicrophoneItIsWithout) {
  ASSERT_TRUE(pid::write_missing_source({"voice", "mic", "2027-01-01T10:00:00+01:00"}));
  for (const char* listener : {"live-transcript.pid", "dictation.pid"}) {
    SCOPED_TRACE(listener);
    ASSERT_TRUE(pid::create_pid_file(file(listener)));
    const auto status = orvane::jobs::pid::status_with_active_jobs({});
    EXPECT_FALSE(status.recording);
    EXPECT_EQ(status.missing_source, "voice");
    EXPECT_EQ(status.missing_since, "2027-01-01T10:00:00+01:00");
    ASSERT_TRUE(pid::remove_pid_file(file(listener)));
    EXPECT_EQ(orvane::jobs::pid::status_with_active_jobs({}).missing_source, std::nullopt);
  }
}

}  // namespace
