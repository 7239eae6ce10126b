// The outcome a finished job gives, as a table over job states and capture access, and
// the start-up notice's choice of the failure that still needs the user.
#include "orvane/desktop_recording/capture_notices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/desktop_main/status_helpers.hpp"
#include "orvane/desktop_state/capture_slots.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/note/recording_health.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_recording::commands {

using desktop_state::LatestOutput;

namespace {

namespace fs = std::filesystem;
using jobs::EmptyCaptureReason;
using jobs::JobState;
using jobs::ProcessingJob;
using namespace std::chrono_literals;

void put_notice_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

const std::string notice_meeting_note =
    "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-02T09:00:00Z\nstatus: complete\n---\n\n## Summary\n";
const std::string notice_plain_note = "---\ntitle: Groceries\ntype: note\ndate: 2026-03-02T09:00:00Z\n---\n\nmilk\n";

struct CaptureNotices : ::testing::Test {
  test_support::TempDir tmp;
  fs::path audio = tmp / "a.wav";
  fs::path meeting = tmp / "standup.md";
  fs::path note = tmp / "groceries.md";
  CaptureAccess access{true, true};
  AccessProbe probe = [this] { return access; };

  CaptureNotices() {
    put_notice_file(audio, "audio");
    put_notice_file(meeting, notice_meeting_note);
    put_notice_file(note, notice_plain_note);
  }

  ProcessingJob job(JobState state) const {
    ProcessingJob j;
    j.id = "j1";
    j.state = state;
    j.audio_path = audio;
    return j;
  }
};

TEST_F(CaptureNotices, EachTerminalStateHasItsOutcome) {
  struct Case {
    std::string name;
    ProcessingJob job;
    CaptureAccess access;
    std::optional<LatestOutput> want;
  };
  auto with = [&](JobState state, auto&& edit) {
    ProcessingJob j = job(state);
    edit(j);
    return j;
  };
  const std::vector<Case> cases = {
      {"needs review over a plain note keeps it",
       with(JobState::NeedsReview, [&](ProcessingJob& j) { j.output_path = note; }), access,
       LatestOutput{"note-kept", "Groceries", note.string(),
                                   "Nothing was transcribed. Your note stays as you wrote it.", std::nullopt}},
      // The user's lines around a recording with no speech: their note is the outcome.
      {"needs review for no speech over a meeting note names the note",
       with(JobState::NeedsReview,
            [&](ProcessingJob& j) {
              j.output_path = meeting;
              j.empty_capture = EmptyCaptureReason::NoSpeech;
            }),
       access,
       LatestOutput{"empty", "Nothing to transcribe", meeting.string(),
                    "No speech was recorded. Your notes are saved in the Library.", "j1"}},
      {"needs review for no speech whose note is gone keeps the audio",
       with(JobState::NeedsReview,
            [&](ProcessingJob& j) {
              j.output_path = tmp / "gone.md";
              j.empty_capture = EmptyCaptureReason::NoSpeech;
            }),
       access,
       LatestOutput{"preserved-capture", "Recording needs review", audio.string(),
                    "Transcript was marked as no speech. Raw capture preserved for retry.", "j1"}},
      {"needs review without output", job(JobState::NeedsReview), access,
       LatestOutput{"preserved-capture", "Recording needs review", audio.string(),
                                   "Transcript was marked as no speech. Raw capture preserved for retry.", "j1"}},
      {"failed with its error and title",
       with(JobState::Failed,
            [](ProcessingJob& j) {
              j.title = "Weekly";
              j.error = "disk full";
            }),
       access, LatestOutput{"preserved-capture", "Weekly", audio.string(), "disk full", "j1"}},
      {"failed without either", job(JobState::Failed), access,
       LatestOutput{"preserved-capture", "Processing failed", audio.string(),
                                   "Processing failed, recoverable capture preserved.", "j1"}},
      {"microphone silent, authorized",
       with(JobState::NothingToTranscribe,
            [](ProcessingJob& j) { j.empty_capture = EmptyCaptureReason::MicrophoneSilent; }),
       {true, true},
       LatestOutput{
           "empty-microphone", "Your microphone sent no sound", audio.string(),
           "Nothing was recorded. Check that the microphone is connected and not muted, then record again.", "j1"}},
      {"microphone silent, no microphone",
       with(JobState::NothingToTranscribe,
            [](ProcessingJob& j) { j.empty_capture = EmptyCaptureReason::MicrophoneSilent; }),
       {false, true},
       LatestOutput{
           "empty-microphone", "Pellum can\u2019t use the microphone", audio.string(),
           "Nothing was recorded because no microphone is available to Pellum. Connect one or unmute it in "
           "your sound settings, then record again.",
           "j1"}},
      {"call audio silent without access",
       with(JobState::NothingToTranscribe,
            [](ProcessingJob& j) { j.empty_capture = EmptyCaptureReason::CallAudioSilent; }),
       {true, false},
       LatestOutput{
           "empty-call-audio", "Pellum didn\u2019t hear the call", audio.string(),
           "Your microphone worked, but call audio isn\u2019t available to Pellum in this session. Sign in to "
           "an X11 session so your next call is recorded.",
           "j1"}},
      {"call audio silent with access is plain nothing",
       with(JobState::NothingToTranscribe,
            [](ProcessingJob& j) { j.empty_capture = EmptyCaptureReason::CallAudioSilent; }),
       {true, true},
       LatestOutput{"empty", "Nothing to transcribe", audio.string(), "No speech was recorded.", "j1"}},
      {"no speech with notes saved",
       with(JobState::NothingToTranscribe, [&](ProcessingJob& j) { j.output_path = meeting; }), access,
       LatestOutput{"empty", "Nothing to transcribe", meeting.string(),
                                   "No speech was recorded. Your notes are saved in the Library.", "j1"}},
      {"complete: the note's title", with(JobState::Complete, [&](ProcessingJob& j) { j.output_path = meeting; }),
       access, LatestOutput{"saved", "Standup", meeting.string(), "Saved meeting markdown", std::nullopt}},
      {"complete: the note's title, not the job's draft from the live transcript",
       with(JobState::Complete,
            [&](ProcessingJob& j) {
              j.output_path = meeting;
              j.title = "So I think we should";
            }),
       access, LatestOutput{"saved", "Standup", meeting.string(), "Saved meeting markdown", std::nullopt}},
      {"complete: the job's title when the note has none that reads",
       with(JobState::Complete,
            [&](ProcessingJob& j) {
              j.output_path = tmp / "gone.md";
              j.title = "Weekly";
            }),
       access,
       LatestOutput{"warning", "Weekly", (tmp / "gone.md").string(),
                    "Processing finished, but Pellum couldn\u2019t verify the saved notes. Open the Library to check.",
                    std::nullopt}},
      {"complete without output", job(JobState::Complete), access, std::nullopt},
      {"still running", job(JobState::Transcribing), access, std::nullopt},
  };
  for (const Case& c : cases) {
    access = c.access;
    EXPECT_EQ(capture_outcome_notice(c.job, probe), c.want) << c.name;
  }
}

// Whatever a job ends in, its outcome is of a kind in the one list the status and the
// pages know: every state, over every kind of saved note or none, each reason a capture
// is empty and either access.
TEST_F(CaptureNotices, EveryOutcomeIsOfAKindTheListKnows) {
  const auto note_of = [&](const std::string& name, const std::string& status) {
    const fs::path path = tmp / (name + ".md");
    put_notice_file(path, "---\ntitle: " + name + "\ntype: meeting\nstatus: " + status + "\n---\n\n## Notes\n\n- mine\n");
    return path;
  };
  const std::optional<fs::path> outputs[] = {std::nullopt, meeting, note,
                                             note_of("transcript", "transcript-only"), note_of("quiet", "no-speech"),
                                             note_of("degraded", "degraded"), tmp / "gone.md"};
  const std::optional<EmptyCaptureReason> reasons[] = {std::nullopt, EmptyCaptureReason::NoSpeech,
                                                       EmptyCaptureReason::MicrophoneSilent,
                                                       EmptyCaptureReason::CallAudioSilent};
  const auto known = [](const std::string& kind) {
    return std::ranges::any_of(desktop_state::output_kinds, [&](const auto& k) { return k.kind == kind; });
  };
  for (int state = 0; state <= static_cast<int>(JobState::Failed); ++state)
    for (const auto& output : outputs)
      for (const auto& reason : reasons)
        for (const CaptureAccess given : {CaptureAccess{true, true}, CaptureAccess{false, false}}) {
          ProcessingJob j = job(static_cast<JobState>(state));
          j.output_path = output;
          j.empty_capture = reason;
          access = given;
          if (const auto outcome = capture_outcome_notice(j, probe))
            EXPECT_TRUE(known(outcome->kind)) << outcome->kind << " for state " << state;
        }
}

TEST_F(CaptureNotices, WarningsFollowTheSavedDetail) {
  ProcessingJob j = job(JobState::Complete);
  j.output_path = meeting;
  j.title = "Standup";
  note::markdown::RecordingHealth health;
  health.capture_warnings.push_back({note::markdown::FailureKind::other("a"), note::markdown::CaptureSource::Voice,
                                     "The microphone dropped out."});
  health.capture_warnings.push_back({note::markdown::FailureKind::other("b"), note::markdown::CaptureSource::Voice,
                                     "Call audio was quiet."});
  j.recording_health = health;
  const auto outcome = desktop_recording::commands::capture_outcome_notice(j, probe);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->detail, "Saved meeting markdown. The microphone dropped out. Call audio was quiet.");
  EXPECT_EQ(outcome->title, "Standup");
}

TEST_F(CaptureNotices, StartUpBringsBackOnlyARecentFailureThatStillNeedsTheUser) {
  const auto now = base::timefmt::Clock::now();
  const auto at = [](base::timefmt::Clock::time_point t) { return base::timefmt::to_local(t); };
  auto failed = [&](std::string id, base::timefmt::Clock::time_point finished) {
    ProcessingJob j = job(JobState::Failed);
    j.id = std::move(id);
    j.finished_at = at(finished);
    return j;
  };
  struct Case {
    std::string name;
    std::vector<ProcessingJob> jobs;
    std::optional<std::string> shown;  // the job id
  };
  ProcessingJob dismissed = failed("dismissed", now - 1h);
  dismissed.notice_dismissed_at = at(now);
  ProcessingJob no_audio = failed("no-audio", now - 1h);
  no_audio.audio_path = tmp / "deleted.wav";
  ProcessingJob kept_note = job(JobState::NeedsReview);
  kept_note.id = "note";
  kept_note.output_path = note;
  kept_note.finished_at = at(now);
  ProcessingJob no_speech = job(JobState::NeedsReview);
  no_speech.id = "no-speech";
  no_speech.empty_capture = EmptyCaptureReason::NoSpeech;
  no_speech.finished_at = at(now);
  ProcessingJob output_gone = job(JobState::NeedsReview);
  output_gone.id = "output-gone";
  output_gone.output_path = tmp / "gone.md";
  output_gone.finished_at = at(now);
  ProcessingJob created_only = job(JobState::Failed);
  created_only.id = "created-only";
  created_only.created_at = at(now - 2h);
  const std::vector<Case> cases = {
      {"four days ago", {failed("old", now - 96h)}, std::nullopt},
      {"dismissed", {dismissed}, std::nullopt},
      {"audio deleted", {no_audio}, std::nullopt},
      {"a kept note, no speech, a missing output", {kept_note, no_speech, output_gone}, std::nullopt},
      {"the newest of two", {failed("older", now - 2h), failed("newer", now - 1h)}, "newer"},
      {"by creation without a finish", {created_only, failed("older", now - 3h)}, "created-only"},
  };
  for (const Case& c : cases) {
    const auto outcome = desktop_recording::commands::pending_recovery_outcome(c.jobs, now, probe);
    EXPECT_EQ(outcome ? outcome->job_id : std::nullopt, c.shown) << c.name;
    if (outcome) {
      EXPECT_EQ(outcome->detail, "Previous processing failed. Raw capture is preserved and can be retried.") << c.name;
    }
  }

  ProcessingJob review = job(JobState::NeedsReview);
  review.finished_at = at(now);
  EXPECT_EQ(desktop_recording::commands::pending_recovery_outcome({review}, now, probe)->detail,
            "Previous transcript needs review. Raw capture is preserved and can be retried.");
}

TEST_F(CaptureNotices, FinishedJobsAreAnnouncedWithTheirOutcome) {
  ProcessingJob failed = job(JobState::Failed);
  ProcessingJob running = job(JobState::Transcribing);
  running.id = "j2";
  desktop_main::main::ProcessingNoticeServices services;
  services.terminal_jobs_written_since = [&](base::timefmt::Clock::time_point) {
    return std::vector<ProcessingJob>{failed, running};
  };
  services.capture_outcome_notice = [this](const ProcessingJob& j) { return capture_outcome_notice(j, probe); };
  std::vector<std::string> told;
  services.announce_finished_output = [&](const LatestOutput& notice) {
    told.push_back(notice.title + ": " + notice.detail);
    return true;
  };
  std::set<std::string> announced;
  desktop_main::main::processing_notices_since({}, services, announced);
  desktop_main::main::processing_notices_since({}, services, announced);
  EXPECT_EQ(told, std::vector<std::string>{"Processing failed: Processing failed, recoverable capture preserved."});
  EXPECT_EQ(announced, std::set<std::string>{desktop_main::main::job_ending(failed)});
}

}  // namespace
}  // namespace orvane::desktop_recording::commands
