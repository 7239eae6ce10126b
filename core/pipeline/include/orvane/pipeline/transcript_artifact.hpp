// The transcript-first note: once a capture has been transcribed, its provisional front
// matter (title, date, duration, status, tags, calendar match, attendees, call app,
// people links) is decided and the note is written, or an existing note rewritten in
// place. The enrichments start from the `TranscriptArtifact` it returns.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/capture/continuation.hpp"
#include "orvane/config/call_apps.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs/sidecar.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/pipeline/services.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "orvane/transcribe/batch.hpp"

namespace orvane::pipeline {

// What the capture itself tells about the recording.
struct CaptureContext {
  std::optional<std::string> context_text;
  std::optional<std::string> user_notes;
  std::optional<calendar::CalendarEvent> calendar_event;  // chosen explicitly
  std::optional<note::markdown::RecordingHealth> capture_health;
  std::optional<base::timefmt::DateTime> recording_start;
  std::optional<base::timefmt::DateTime> call_end;
  std::optional<note::markdown::ConsentBasis> consent;
  std::optional<std::string> consent_notice;
  std::optional<jobs::watcher::SidecarMetadata> sidecar;
  config::call_apps::CallAppHints call_app_hints;
  std::vector<capture::continuation::PausedSpan> paused_spans;
};

struct TranscriptArtifactInput {
  std::filesystem::path audio;
  note::markdown::ContentType type = note::markdown::ContentType::Meeting;
  std::optional<std::string> title;
  CaptureContext context;
  std::optional<std::filesystem::path> existing_note;
  // The event the caller matched by overlap when the context named none.
  std::optional<calendar::CalendarEvent> matched_event;
  // What kept the caller's calendar lookup short.
  std::vector<note::markdown::ProcessingWarning> calendar_warnings;
  std::string transcript;
  transcribe::FilterStats stats;
  // Why the capture held no speech, when that was known before any words (a quiet
  // call): the note is written without speech and says this as its diagnosis.
  std::optional<std::string> no_speech;
  std::uint64_t transcription_ms = 0;
  std::optional<storage::PrivateAudio> capability;
};

struct TranscriptArtifact {
  note::markdown::Frontmatter frontmatter;
  std::filesystem::path note;
  note::markdown::WriteResult written;
  bool rewritten = false;  // an existing note was rewritten in place
  std::string transcript;
  std::optional<std::filesystem::path> recorded_audio;
  std::optional<storage::PrivateAudio> capability;
};

std::expected<TranscriptArtifact, OrvaneError> write_transcript_artifact(TranscriptArtifactInput input,
                                                                         const config::Config& config,
                                                                         const PipelineServices& services);

// "59s", "1m 0s": the audio length rounded to whole seconds.
std::string duration_text(double seconds);

// The capture time, the sidecar's, the audio's creation time, or `now`: all local.
base::timefmt::DateTime infer_recording_date(const std::optional<base::timefmt::DateTime>& capture_time,
                                       const std::optional<jobs::watcher::SidecarMetadata>& sidecar,
                                       const AudioMetadata& metadata, base::timefmt::Clock::time_point now);

// The note's `source` when the capture names none: "voice-memos", "dictation", "note";
// none for a meeting.
std::optional<std::string> default_source(note::markdown::ContentType type);

}  // namespace orvane::pipeline
