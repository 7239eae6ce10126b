// The worker's small decisions: the short-recording test, the pre-created note taken
// over, the transcriber's request and the classification of its outcome.
#include "worker_steps.hpp"

#include <chrono>
#include <variant>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/jobs/new_note.hpp"
#include "orvane/jobs/store.hpp"

namespace orvane::jobs_worker {

bool is_short_recording(const jobs::ProcessingJob& job) {
  if (!job.recording_started_at || !job.recording_finished_at) return false;
  const auto span = jobs::instant(*job.recording_finished_at) - jobs::instant(*job.recording_started_at);
  return std::chrono::floor<std::chrono::seconds>(span).count() < short_recording_secs;
}

void take_over_note(jobs::ProcessingJob& job, const PreCreatedNote& note) {
  job.user_notes = jobs::new_note::merge_recording_notes(note.notes, job.user_notes);
  if (note.title) job.title = note.title;
  if (note.calendar_event) job.calendar_event = note.calendar_event;
}

std::optional<PreCreatedNote> library_note(const config::Config& config, const std::filesystem::path& path) {
  auto read = jobs::new_note::for_recording(config, path);
  if (!read) return std::nullopt;
  return PreCreatedNote{std::move(read->notes), std::move(read->title), std::move(read->event)};
}

pipeline::MeetingRun job_meeting_run(const jobs::ProcessingJob& job, const config::Config& config,
                                     std::optional<notes::templates::Template> note_template,
                                     std::optional<std::filesystem::path> write_into) {
  pipeline::CaptureContext capture;
  capture.context_text = job.pre_context;
  capture.user_notes = job.user_notes;
  capture.calendar_event = job.calendar_event;
  capture.capture_health = job.recording_health;
  capture.recording_start = job.recording_started_at;
  capture.call_end = job.call_ended_at;
  capture.consent = job.consent;
  capture.consent_notice = job.consent_notice;
  capture.call_app_hints.app = job.call_app;
  for (const jobs::PausedSpan& span : job.paused_spans) capture.paused_spans.push_back({span.start_ms, span.len_ms});
  pipeline::MeetingRun run =
      pipeline::job_run(job.audio_path, job.content_type, job.title, config, std::move(capture), std::move(write_into));
  run.input.note_template = std::move(note_template);
  run.input.screen_session = job.context_session_id;
  return run;
}

std::expected<notes::templates::Template, TemplateError> default_template(const std::string& slug) {
  return notes::templates::TemplateResolver().resolve(slug);
}

std::optional<jobs::EmptyCaptureReason> empty_capture_of(const OrvaneError& error) {
  const auto* transcribe = std::get_if<TranscribeError>(&error.value);
  if (!transcribe) return std::nullopt;
  using T = TranscribeError;
  if (std::holds_alternative<T::EmptyAudio>(transcribe->value) ||
      std::holds_alternative<T::EmptyTranscript>(transcribe->value))
    return jobs::EmptyCaptureReason::NoSpeech;
  const auto* nothing = std::get_if<T::NothingToTranscribe>(&transcribe->value);
  if (!nothing) return std::nullopt;
  switch (nothing->reason) {
    case NothingToTranscribeReason::NoSpeech: return jobs::EmptyCaptureReason::NoSpeech;
    case NothingToTranscribeReason::MicrophoneSilent: return jobs::EmptyCaptureReason::MicrophoneSilent;
    case NothingToTranscribeReason::CallAudioSilent: return jobs::EmptyCaptureReason::CallAudioSilent;
    default: return std::nullopt;  // busy, a panic or a time-out is a failure
  }
}

namespace {

bool model_missing(const OrvaneError& error) {
  const auto* transcribe = std::get_if<TranscribeError>(&error.value);
  if (!transcribe) return false;
  using T = TranscribeError;
  return std::holds_alternative<T::ModelNotFound>(transcribe->value) ||
         std::holds_alternative<T::ModelTruncated>(transcribe->value) ||
         std::holds_alternative<T::ModelLoadError>(transcribe->value);
}

}  // namespace

std::string failure_text(const jobs::ProcessingJob& job, const OrvaneError& error) {
  std::string text = error.text();
  if (!model_missing(error)) return text;
  if (!text.ends_with('\n')) text += '\n';
  const std::string audio = job.audio_path.string();
  const bool meeting = job.content_type == note::markdown::ContentType::Meeting;
  text += fmt::format("The recording is kept at {}. Once a model is installed, make its note with: pellum process {} "
                      "--content-type {}",
                      audio, base::text::shell_quote(audio), meeting ? "meeting" : "memo");
  if (job.title) text += " --title " + base::text::shell_quote(*job.title);
  return text;
}

jobs::JobState empty_state(const pipeline::MeetingRun& run) {
  return run.transcribed.speech_verdict ? jobs::JobState::NothingToTranscribe : jobs::JobState::NeedsReview;
}

std::optional<note::markdown::RecordingHealth> recording_health_of(const pipeline::MeetingRun& run) {
  if (!run.transcribed.note) return std::nullopt;
  return run.transcribed.note->frontmatter.recording_health;
}

void apply_transcript_note(jobs::ProcessingJob& job, const pipeline::MeetingRun& run) {
  job.output_path = run.written.path;
  job.title = run.written.title;
  job.word_count = run.written.words;
  job.recording_health = recording_health_of(run);
}

}  // namespace orvane::jobs_worker
