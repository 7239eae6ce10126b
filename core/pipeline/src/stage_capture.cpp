// Admission and transcription. Private audio comes only with its handle; a plain path
// is checked against the allowed folders before anything reads it, and every read
// after it goes to the path it checked. Transcription hands on the text in memory, or
// (a transcript-note schedule) the transcript note it wrote.
#include <fmt/format.h>
#include <spdlog/logger.h>

#include <chrono>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/capture/continuation.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/pipeline/decode_hints.hpp"
#include "orvane/pipeline/self_introduction.hpp"
#include "orvane/pipeline/transcript_first.hpp"
#include "orvane/storage/process_trace.hpp"
#include "orvane/storage/sealed_audio/authorized_audio.hpp"
#include "orvane/summarize/notes_route.hpp"
#include "pipeline_log.hpp"
#include "pipeline_transcription.hpp"
#include "stages.hpp"
#include "warnings.hpp"

namespace orvane::pipeline::stages {

namespace {

using note::markdown::ContentType;
using note::markdown::OutputStatus;
using Clock = std::chrono::steady_clock;

bool blank(const std::optional<std::string>& text) {
  return !text || base::text::trim_white_space(base::text::to_valid_utf8(*text)).empty();
}

// The capture's own time, the watcher sidecar's, the recording's start, the file's
// last write, or the wall clock: the first there is.
base::timefmt::DateTime recording_date(const MeetingInput& in, const AudioMetadata& metadata,
                                       base::timefmt::Clock::time_point now) {
  if (in.details && in.details->captured_at) return *in.details->captured_at;
  if (in.capture.sidecar && in.capture.sidecar->captured_at) return *in.capture.sidecar->captured_at;
  if (in.capture.recording_start) return *in.capture.recording_start;
  if (metadata.modified) return base::timefmt::to_local(*metadata.modified);
  return base::timefmt::to_local(now);
}

std::expected<void, OrvaneError> admit_audio(MeetingRun& run) {
  Admission& a = run.admitted;
  MeetingInput& in = run.input;
  if (in.private_audio) {
    a.format_hint = in.private_audio->format_hint;
    auto admitted = storage::authorize_private_audio(std::move(in.private_audio->audio));
    in.private_audio.reset();
    if (!admitted) return std::unexpected(admitted.error());
    a.authorized.emplace(std::move(*admitted));
    a.audio = a.authorized->path;
    a.label = "authorized-audio";
    return {};
  }
  auto checked = admit_plain_audio_path(in.audio, in.config);
  if (!checked) return std::unexpected(checked.error());
  // Named from the root: a note without speech tells how to retry this file, and is read
  // from any folder later.
  std::error_code ec;
  a.audio = fs::absolute(*checked, ec);
  if (ec) a.audio = *checked;
  a.label = base::text::to_valid_utf8(in.audio.string());
  return {};
}

// The calendar event the capture names, else the one around its start (meetings only).
void find_event(MeetingRun& run, const PipelineServices& services) {
  Admission& a = run.admitted;
  if (!run.meeting()) return;
  if (run.input.capture.calendar_event) {
    a.event_attendees = run.input.capture.calendar_event->attendees;
    a.event_title = run.input.capture.calendar_event->title;
    return;
  }
  if (!services.events_overlapping) return;
  const calendar::OverlapRead read = services.events_overlapping(a.date);
  a.calendar_warnings = calendar_lookup_warnings(read.warnings);
  a.event = select_calendar_event(read.events, run.input.title, a.date);
  if (!a.event) return;
  a.event_attendees = a.event->attendees;
  a.event_title = a.event->title;
}

// What a quiet call's note says in place of a transcript's diagnosis.
std::string quiet_call_diagnosis(double secs, NothingToTranscribeReason reason) {
  const std::string_view why = reason == NothingToTranscribeReason::MicrophoneSilent ||
                                       reason == NothingToTranscribeReason::CallAudioSilent
                                   ? reason_words(reason)
                                   : "no speech on either side of the call";
  return fmt::format("audio: {:.1f}s, {}", secs, why);
}

// The transcript note, written, or the existing note rewritten in place.
StageResult write_transcript_note(MeetingRun& run, std::string transcript, const PipelineServices& services) {
  const Admission& a = run.admitted;
  Transcription& t = run.transcribed;
  const CaptureContext& context = run.input.capture;
  if (blank(context.user_notes) && !run.input.write_into &&
      is_no_speech(transcript, t.health, run.input.config.transcription.min_words))
    return std::unexpected(
        OrvaneError(TranscribeError{TranscribeError::NothingToTranscribe{NothingToTranscribeReason::NoSpeech}}));
  TranscriptArtifactInput write;
  write.audio = a.audio;
  write.type = run.input.type;
  write.title = run.input.title;
  write.context = context;
  write.context.capture_health = t.health;
  write.context.recording_start = a.date;
  write.existing_note = run.input.write_into;
  write.matched_event = a.event;
  write.calendar_warnings = a.calendar_warnings;
  write.transcript = std::move(transcript);
  write.stats = t.stats;
  write.no_speech = t.no_speech_diagnosis;
  write.transcription_ms = t.ms;
  auto written = write_transcript_artifact(std::move(write), run.input.config, services);
  if (!written) {
    storage::process_trace::stage_with_extra("pipeline.write.error", {{"error", written.error().text()}});
    return std::unexpected(written.error());
  }
  storage::process_trace::stage("pipeline.write.done");
  run.written = written->written;
  t.empty = written->frontmatter.status == OutputStatus::NoSpeech;
  t.note = std::make_shared<const TranscriptArtifact>(std::move(*written));
  return {};
}

// The text kept in memory for the one write at the end: its words decide the status.
void keep_transcript(MeetingRun& run, std::string transcript) {
  const config::Config& config = run.input.config;
  Transcription& t = run.transcribed;
  t.text = std::move(transcript);
  if (run.meeting())
    t.text = normalize_transcript_for_self_name_participant(t.text, run.admitted.event_attendees, config.identity);
  const std::size_t words = base::text::count_words(base::text::to_valid_utf8(t.text));
  const std::string diagnosis = t.stats.diagnosis();
  log()->info("transcription complete step=transcribe words={} diagnosis={}", words, diagnosis);
  base::logging::log_step("transcribe", run.admitted.label, t.ms, {{"words", words}, {"diagnosis", diagnosis}});
  t.status = run.summary.engine == "none" ? OutputStatus::TranscriptOnly : OutputStatus::Complete;
  if (t.no_speech_diagnosis) {
    t.status = OutputStatus::NoSpeech;  // known before any words: a quiet call
  } else if (words < config.transcription.min_words) {
    log()->warn("below minimum word threshold — marking as no-speech words={} min={} diagnosis={}", words,
                config.transcription.min_words, diagnosis);
    t.status = OutputStatus::NoSpeech;
    t.no_speech_diagnosis = diagnosis;
  }
}

// The transcript kept for the one write at the end, or written as the transcript note.
StageResult take_transcript(MeetingRun& run, std::string transcript, const PipelineServices& services) {
  if (!run.schedule->transcript_note) {
    keep_transcript(run, std::move(transcript));
    return {};
  }
  storage::process_trace::stage("pipeline.write.start");
  return write_transcript_note(run, std::move(transcript), services);
}

}  // namespace

std::string_view type_name(ContentType type) {
  switch (type) {
    case ContentType::Meeting: return "Meeting";
    case ContentType::Memo: return "Memo";
    case ContentType::Dictation: return "Dictation";
    case ContentType::Note: return "Note";
  }
  return "Meeting";
}

StageResult admit(MeetingRun& run, const PipelineServices& services) {
  const config::Config& config = run.input.config;
  Admission& a = run.admitted;
  a.route = summarize::cloud_notes::resolve_new(config, run.input.type);
  run.summary.engine = effective_summary_engine(config, a.route.gateway.has_value());
  if (auto admitted = admit_audio(run); !admitted) return admitted;
  a.started = Clock::now();
  log()->info("starting pipeline file={} content_type={}", a.label, type_name(run.input.type));

  auto metadata = private_audio_metadata(a.audio);
  if (!metadata) return std::unexpected(OrvaneError(metadata.error()));
  if (!a.authorized && metadata->size == 0)
    return std::unexpected(OrvaneError(TranscribeError{TranscribeError::EmptyAudio{}}));
  a.metadata = *metadata;
  a.date = recording_date(run.input, a.metadata, services.clock.now());

  if (run.schedule->session_notes) {
    a.user_notes = jobs::session_notes::read_notes();
    a.context = jobs::session_notes::read_context();
  } else {
    a.user_notes = run.input.capture.user_notes;
    a.context = run.input.capture.context_text;
  }
  find_event(run, services);
  a.hints = build_decode_hints(
      {run.input.title, a.event_title, a.context, a.event_attendees, &config.identity, vocabulary_hint_candidates()});
  return {};
}

// A transcript note keeps the stems of a native call apart for its speaker stage; one
// write at the end mixes them.
StageResult transcribe(MeetingRun& run, const PipelineServices& services) {
  const config::Config& config = run.input.config;
  const Admission& a = run.admitted;
  Transcription& t = run.transcribed;
  const CaptureContext& context = run.input.capture;
  // A queued capture's record says it is transcribing; a call's caller is told here.
  if (!run.schedule->transcript_note) run.report_stage(PipelineStage::Transcribing);
  std::expected<PipelineAudio, TranscribeError> resolved =
      a.authorized ? std::expected<PipelineAudio, TranscribeError>(NotNativeCall{})
                   : resolve_native_call_input(a.audio, a.format_hint, run.schedule->transcript_note);
  if (!resolved) {
    // A call that held no speech still keeps what the user wrote during it: the note
    // holds their lines, lasts as long as the call did and says why nothing was heard.
    const auto* quiet = std::get_if<TranscribeError::NothingToTranscribe>(&resolved.error().value);
    if (quiet && !blank(context.user_notes)) {
      t.stats.audio_secs = native_call_secs(a.audio);
      t.no_speech_diagnosis = quiet_call_diagnosis(t.stats.audio_secs, quiet->reason);
      return take_transcript(run, std::string(), services);
    }
    return std::unexpected(OrvaneError(resolved.error()));
  }
  std::optional<note::markdown::RecordingHealth> stem_health;
  if (const auto* stem = std::get_if<SurvivingStem>(&*resolved)) {
    stem_health = stem->health;
    t.speaker_input = stem->stem;
  }
  log()->info("transcribing audio step=transcribe file={}", a.label);
  const auto started = Clock::now();
  run.admitted.hints.progress = run.input.audio_progress;
  auto transcribed = transcribe_reusing_live_text(*resolved, a.audio, a.authorized ? &*a.authorized : nullptr,
                                                  run.input.type, config, a.hints, a.label, services);
  if (!transcribed) return std::unexpected(OrvaneError(transcribed.error()));
  t.ms = millis_since(started);
  storage::process_trace::stage("transcribe.done");
  OneShotSeam::reach("transcribed");
  t.stats = transcribed->stats;
  t.health = merge_recording_health(stem_health, context.capture_health);

  std::string transcript = std::move(transcribed->text);
  if (!context.paused_spans.empty()) transcript = capture::continuation::mark_pauses(transcript, context.paused_spans);
  if (context.call_end) transcript = cut_at_call_end(std::move(transcript), a.date, context.call_end, a.label).transcript;
  return take_transcript(run, std::move(transcript), services);
}

}  // namespace orvane::pipeline::stages
