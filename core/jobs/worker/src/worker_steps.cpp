// The worker's small decisions: the short-recording test, the pre-created note taken
// over, the transcriber's request and the classification of its outcome.
#include "worker_steps.hpp"

#include <chrono>
#include <variant>

#include "orvane/jobs/new_note.hpp"
#include "orvane/jobs/store.hpp"

namespace orvane::jobs {

bool is_short_recording(const ProcessingJob& job) {
  if (!job.recording_started_at || !job.recording_finished_at) return false;
  const auto span = instant(*job.recording_finished_at) - instant(*job.recording_started_at);
  return std::chrono::floor<std::chrono::seconds>(span).count() < short_recording_secs;
}

void take_over_note(ProcessingJob& job, const PreCreatedNote& note) {
  job.user_notes = new_note::merge_recording_notes(note.notes, job.user_notes);
  if (note.title) job.title = note.title;
  if (note.calendar_event) job.calendar_event = note.calendar_event;
}

std::optional<PreCreatedNote> library_note(const Config& config, const std::filesystem::path& path) {
  auto read = new_note::for_recording(config, path);
  if (!read) return std::nullopt;
  return PreCreatedNote{std::move(read->notes), std::move(read->title), std::move(read->event)};
}

TranscribeRequest transcribe_request(const ProcessingJob& job, std::optional<templates::Template> note_template,
                                     std::optional<std::filesystem::path> write_into) {
  TranscribeRequest request;
  request.audio_path = job.audio_path;
  request.content_type = job.content_type;
  request.title = job.title;
  CaptureContext& c = request.context;
  c.note_template = std::move(note_template);
  c.user_notes = job.user_notes;
  c.pre_context = job.pre_context;
  c.consent = job.consent;
  c.consent_notice = job.consent_notice;
  c.calendar_event = job.calendar_event;
  c.recording_started_at = job.recording_started_at;
  c.recording_finished_at = job.recording_finished_at;
  c.recording_health = job.recording_health;
  c.context_session_id = job.context_session_id;
  c.call_app = job.call_app;
  c.call_ended_at = job.call_ended_at;
  c.paused_spans = job.paused_spans;
  c.write_into = std::move(write_into);
  return request;
}

std::expected<templates::Template, std::string> default_template(const std::string& slug) {
  auto resolved = templates::TemplateResolver().resolve(slug);
  if (!resolved) return std::unexpected(resolved.error().text());
  return std::move(*resolved);
}

std::optional<EmptyCaptureReason> empty_capture_of(const OrvaneError& error) {
  const auto* transcribe = std::get_if<TranscribeError>(&error.value);
  if (!transcribe) return std::nullopt;
  using T = TranscribeError;
  if (std::holds_alternative<T::EmptyAudio>(transcribe->value) ||
      std::holds_alternative<T::EmptyTranscript>(transcribe->value))
    return EmptyCaptureReason::NoSpeech;
  const auto* nothing = std::get_if<T::NothingToTranscribe>(&transcribe->value);
  if (!nothing) return std::nullopt;
  switch (nothing->reason) {
    case NothingToTranscribeReason::NoSpeech: return EmptyCaptureReason::NoSpeech;
    case NothingToTranscribeReason::MicrophoneSilent: return EmptyCaptureReason::MicrophoneSilent;
    case NothingToTranscribeReason::CallAudioSilent: return EmptyCaptureReason::CallAudioSilent;
    default: return std::nullopt;  // busy, a panic or a time-out is a failure
  }
}

JobState empty_state(const TranscriptArtifact& artifact) {
  return artifact.speech_verdict ? JobState::NothingToTranscribe : JobState::NeedsReview;
}

void apply_transcript_artifact(ProcessingJob& job, const TranscriptArtifact& artifact) {
  job.output_path = artifact.note.path;
  job.title = artifact.note.title;
  job.word_count = artifact.note.words;
  job.recording_health = artifact.recording_health;
}

}  // namespace orvane::jobs
