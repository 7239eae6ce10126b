// Capture outcome notices: the outcome of a terminal job or a saved output, and the
// start-up notice of a failure that still needs the user.
#include "orvane/desktop_recording/capture_notices.hpp"

#include <algorithm>
#include <chrono>

#include "orvane/capture/permissions.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/jobs/new_note.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/saved_output.hpp"

namespace orvane::desktop_recording::commands {

using desktop_state::LatestOutput;

namespace fs = std::filesystem;
using jobs::JobState;
using jobs::ProcessingJob;

namespace {

using namespace std::chrono_literals;
constexpr auto pending_window = 259200s;  // three days

std::string title_or(const ProcessingJob& job, std::string_view fallback) {
  return job.title && !job.title->empty() ? *job.title : std::string(fallback);
}

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Kept plain notes: a needs-review job whose output is a note the user wrote.
std::optional<std::string> plain_note_title(const ProcessingJob& job) {
  if (!job.output_path) return std::nullopt;
  return jobs::new_note::title_if_note(*job.output_path);
}

std::string job_path(const ProcessingJob& job) {
  return (job.output_path ? *job.output_path : job.audio_path).string();
}

LatestOutput nothing_to_transcribe(const ProcessingJob& job, const AccessProbe& access) {
  LatestOutput out{
      "empty", "Nothing to transcribe", job_path(job),
      job.output_path ? "No speech was recorded. Your notes are saved in the Library." : "No speech was recorded.",
      job.id};
  if (job.empty_capture == jobs::EmptyCaptureReason::MicrophoneSilent) {
    out.kind = "empty-microphone";
    if (access().microphone_authorized) {
      out.title = "Your microphone sent no sound";
      out.detail = "Nothing was recorded. Check that the microphone is connected and not muted, then record again.";
    } else {
      out.title = "Pellum can\u2019t use the microphone";
      out.detail =
          "Nothing was recorded because no microphone is available to Pellum. Connect one or unmute it in your "
          "sound settings, then record again.";
    }
  } else if (job.empty_capture == jobs::EmptyCaptureReason::CallAudioSilent && !access().screen_capture_granted) {
    out.kind = "empty-call-audio";
    out.title = "Pellum didn\u2019t hear the call";
    out.detail =
        "Your microphone worked, but call audio isn\u2019t available to Pellum in this session. Sign in to an X11 "
        "session so your next call is recorded.";
  }
  return out;
}

// The note's title as its front matter has it now: the job's may be the draft taken
// from the live transcript's first words before the summary named the meeting.
std::optional<std::string> saved_title(const fs::path& output) {
  auto text = base::util::read_file(output);
  if (!text) return std::nullopt;
  const note::markdown::SplitNote split = note::markdown::split_frontmatter(*text);
  if (split.frontmatter.empty()) return std::nullopt;
  auto fm = note::markdown::read_frontmatter(split.frontmatter);
  if (!fm || fm->title.empty()) return std::nullopt;
  return fm->title;
}

std::string without_trailing_periods(std::string text) {
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::optional<LatestOutput> complete(const ProcessingJob& job) {
  if (!job.output_path) return std::nullopt;
  LatestOutput out = saved_output_outcome(*job.output_path, title_or(job, "Processed recording"));
  std::string warnings;
  if (job.recording_health)
    for (const auto& warning : job.recording_health->capture_warnings) {
      if (!warnings.empty()) warnings += ' ';
      warnings += warning.message;
    }
  if (!warnings.empty()) out.detail = without_trailing_periods(std::move(out.detail)) + ". " + warnings;
  return out;
}

base::timefmt::Clock::time_point ended_at(const ProcessingJob& job) {
  return base::timefmt::to_time_point(job.finished_at ? *job.finished_at : job.created_at);
}

bool still_needs_the_user(const ProcessingJob& job, base::timefmt::Clock::time_point now) {
  if (job.state != JobState::Failed && job.state != JobState::NeedsReview) return false;
  if (job.notice_dismissed_at) return false;
  if (now - ended_at(job) > pending_window) return false;
  if (!regular_file(job.audio_path)) return false;
  if (job.state == JobState::NeedsReview) {
    if (plain_note_title(job)) return false;
    if (job.empty_capture == jobs::EmptyCaptureReason::NoSpeech) return false;
    if (job.output_path && !regular_file(*job.output_path)) return false;
  }
  return true;
}

}  // namespace

CaptureAccess current_capture_access() {
  const capture::permissions::PlatformFacts facts = capture::permissions::facts_source()();
  return {facts.microphone == capture::permissions::MicrophoneAuthorization::Authorized, facts.screen_capture};
}

LatestOutput saved_output_outcome(const fs::path& output, const std::string& title) {
  using note::saved_output::SavedOutputState;
  LatestOutput out{"saved", saved_title(output).value_or(title), output.string(), "Saved meeting markdown",
                   std::nullopt};
  switch (note::saved_output::read(output)) {
    case SavedOutputState::Saved: break;
    case SavedOutputState::TranscriptSaved:
      out.kind = "transcript-saved";
      out.detail = "Your transcript was saved. AI notes are off.";
      break;
    case SavedOutputState::SummaryIncomplete:
      out.kind = "warning";
      out.detail =
          "Your transcript and any written notes were saved. The summary is incomplete. Open the meeting to review or "
          "retry.";
      break;
    case SavedOutputState::NeedsReview:
      out.kind = "warning";
      out.detail = "Your notes and transcript were saved. Some processing needs review. Open the meeting to check.";
      break;
    case SavedOutputState::NoSpeech:
      // Such a note is written only around the user's own notes.
      out.kind = "empty";
      out.title = "Nothing to transcribe";
      out.detail = "No speech was recorded. Your notes are saved in the Library.";
      break;
    case SavedOutputState::Unverified:
      out.kind = "warning";
      out.detail = "Processing finished, but Pellum couldn\u2019t verify the saved notes. Open the Library to check.";
      break;
  }
  return out;
}

std::optional<LatestOutput> capture_outcome_notice(const ProcessingJob& job, const AccessProbe& access) {
  switch (job.state) {
    case JobState::NeedsReview:
      if (auto note = plain_note_title(job))
        return LatestOutput{"note-kept", *note, job.output_path->string(),
                                           "Nothing was transcribed. Your note stays as you wrote it.", std::nullopt};
      // No speech around the user's own notes: the meeting note that holds them is the
      // outcome, not the audio (nothing in it would transcribe on a retry).
      if (job.empty_capture == jobs::EmptyCaptureReason::NoSpeech && job.output_path && regular_file(*job.output_path))
        return nothing_to_transcribe(job, access);
      return LatestOutput{
          "preserved-capture", title_or(job, "Recording needs review"), job.audio_path.string(),
          job.error.value_or("Transcript was marked as no speech. Raw capture preserved for retry."), job.id};
    case JobState::NothingToTranscribe: return nothing_to_transcribe(job, access);
    case JobState::Complete: return complete(job);
    case JobState::Failed:
      return LatestOutput{"preserved-capture", title_or(job, "Processing failed"), job_path(job),
                                         job.error.value_or("Processing failed, recoverable capture preserved."),
                                         job.id};
    default: return std::nullopt;
  }
}

std::optional<LatestOutput> capture_outcome_notice(const ProcessingJob& job) {
  return capture_outcome_notice(job, current_capture_access);
}

std::optional<LatestOutput> pending_recovery_outcome(const std::vector<ProcessingJob>& all,
                                                                    base::timefmt::Clock::time_point now,
                                                                    const AccessProbe& access) {
  const ProcessingJob* newest = nullptr;
  for (const ProcessingJob& job : all)
    if (still_needs_the_user(job, now) && (newest == nullptr || ended_at(job) > ended_at(*newest))) newest = &job;
  if (newest == nullptr) return std::nullopt;
  auto outcome = capture_outcome_notice(*newest, access);
  if (!outcome) return std::nullopt;
  outcome->detail = newest->state == JobState::Failed
                        ? "Previous processing failed. Raw capture is preserved and can be retried."
                        : "Previous transcript needs review. Raw capture is preserved and can be retried.";
  return outcome;
}

void notify_pending_recovery(desktop_state::Guarded<std::optional<LatestOutput>>& slot) {
  if (slot.get()) return;
  auto outcome = pending_recovery_outcome(jobs::display_jobs(std::nullopt, true), base::timefmt::Clock::now(),
                                          current_capture_access);
  if (outcome) desktop_state::commands::remember_last_capture(slot, std::move(outcome));
}

}  // namespace orvane::desktop_recording::commands
