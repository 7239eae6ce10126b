#include "orvane/pipeline/transcript_artifact.hpp"

#include <cmath>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/capture/call_end.hpp"
#include "orvane/jobs/new_note.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/rewrite.hpp"
#include "orvane/pipeline/attendees.hpp"
#include "orvane/pipeline/extraction.hpp"
#include "orvane/pipeline/self_introduction.hpp"
#include "orvane/pipeline/titles.hpp"
#include "orvane/pipeline/transcript_first.hpp"
#include "warnings.hpp"
#include "busy_lock.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;
using note::markdown::ContentType;

OrvaneError rejected(std::string_view reason) {
  return TranscribeError{TranscribeError::UnsupportedFormat{std::string(reason)}};
}

std::expected<void, OrvaneError> check_authority(const TranscriptArtifactInput& in) {
  if (!in.capability) {
    if (storage::is_capability_path(in.audio)) return std::unexpected(rejected("private audio tokens require the typed authorized entry point"));
    return {};
  }
  const std::string& token = in.capability->path();
  if (token == in.audio.native() || fs::path(token) == in.audio) return {};
  return std::unexpected(rejected("transcript authority does not match the private audio capability"));
}

std::size_t word_count(std::string_view transcript) {
  return base::text::count_words(base::text::to_valid_utf8(transcript));
}

}  // namespace

std::optional<std::string> default_source(ContentType type) {
  switch (type) {
    case ContentType::Memo: return "voice-memos";
    case ContentType::Dictation: return "dictation";
    case ContentType::Note: return "note";
    case ContentType::Meeting: return std::nullopt;
  }
  return std::nullopt;
}

std::string duration_text(double seconds) {
  const double rounded = std::round(seconds);
  const auto s = rounded > 0 ? static_cast<std::uint64_t>(rounded) : 0;
  if (s >= 60) return std::to_string(s / 60) + "m " + std::to_string(s % 60) + "s";
  return std::to_string(s) + "s";
}

base::timefmt::DateTime infer_recording_date(const std::optional<base::timefmt::DateTime>& capture_time,
                                       const std::optional<jobs::watcher::SidecarMetadata>& sidecar,
                                       const AudioMetadata& metadata, base::timefmt::Clock::time_point now) {
  if (capture_time) return *capture_time;
  if (sidecar && sidecar->captured_at) return *sidecar->captured_at;
  if (metadata.created) return base::timefmt::to_local(*metadata.created);
  return base::timefmt::to_local(now);
}

std::expected<TranscriptArtifact, OrvaneError> write_transcript_artifact(TranscriptArtifactInput in,
                                                                         const config::Config& config,
                                                                         const PipelineServices& services) {
  if (auto ok = check_authority(in); !ok) return std::unexpected(ok.error());

  std::optional<note::MeetingMutation> held;
  std::string expected;
  if (in.existing_note) {
    if (auto location = note::meeting_mutation::mutation_location(*in.existing_note); !location)
      return std::unexpected(OrvaneError(location.error()));
    auto lock = retry_while_busy([&] { return note::MeetingMutation::existing(*in.existing_note); });
    if (!lock) return std::unexpected(OrvaneError(lock.error()));
    auto text = lock->read();
    if (!text) return std::unexpected(OrvaneError(text.error()));
    held.emplace(std::move(*lock));
    expected = std::move(*text);
  }

  const std::string log_label = in.capability ? std::string("authorized-audio") : in.audio.string();
  auto metadata = private_audio_metadata(in.audio);
  if (!metadata) return std::unexpected(OrvaneError(metadata.error()));
  const CaptureContext& context = in.context;

  base::timefmt::DateTime start;
  if (context.recording_start) {
    start = *context.recording_start;
  } else if (context.sidecar && context.sidecar->captured_at) {
    start = *context.sidecar->captured_at;
  } else if (metadata->modified) {
    start = base::timefmt::to_local(*metadata->modified);
  } else {
    start = base::timefmt::to_local(services.clock.now());
  }

  std::optional<calendar::CalendarEvent> event;
  std::vector<ProcessingWarning> calendar_warnings = in.calendar_warnings;
  std::vector<std::string> attendees;
  std::string transcript = std::move(in.transcript);
  if (in.type == ContentType::Meeting) {
    event = context.calendar_event;
    if (!event) event = in.matched_event;
    if (!event && services.events_overlapping) {
      const calendar::OverlapRead read = services.events_overlapping(start);
      calendar_warnings = calendar_lookup_warnings(read.warnings);
      event = select_calendar_event(read.events, in.title, start);
    }
    if (event) attendees = event->attendees;
    transcript = normalize_transcript_for_self_name_participant(transcript, attendees, config.identity);
  }

  const std::optional<Suppression> suppression = should_suppress_transcript(transcript, context.capture_health);
  const std::size_t words = word_count(transcript);
  base::logging::log_step("transcribe", log_label, in.transcription_ms,
                    {{"words", words}, {"mode", "background"}, {"diagnosis", in.stats.diagnosis()}});
  const bool speech = !in.no_speech && !suppression && words >= config.transcription.min_words;

  note::markdown::Frontmatter fm;
  fm.type = in.type;
  fm.status = speech ? note::markdown::OutputStatus::TranscriptOnly : note::markdown::OutputStatus::NoSpeech;
  fm.processing_warnings = std::move(calendar_warnings);
  std::optional<std::string> event_title;
  if (event) event_title = event->title;
  if (in.title) {
    fm.title = *in.title;
  } else if (!speech) {
    fm.title = std::string(untitled_recording);
  } else if (auto calendar_title = calendar_meeting_title(config, event_title)) {
    fm.title = *calendar_title;
  } else {
    fm.title = generate_title(transcript, context.context_text);
  }

  EntitySources sources;
  sources.title = fm.title;
  if (context.context_text) sources.context = *context.context_text;
  sources.attendees = attendees;
  sources.identity = &config.identity;
  fm.entities = build_entity_links(sources);
  for (const note::markdown::EntityRef& person : fm.entities.people) fm.people.push_back(person.label);

  const std::optional<jobs::watcher::SidecarMetadata>& sidecar = context.sidecar;
  if (sidecar && sidecar->source) {
    fm.source = sidecar->source;
  } else {
    fm.source = default_source(in.type);
  }
  fm.tags = derive_structured_tags(in.type, fm.source, sidecar ? sidecar->device : std::nullopt, fm.entities, {}, {});

  if (context.call_end && capture::call_end::cut_offset(start, context.call_end)) fm.call_ended_at = context.call_end;
  if (in.type == ContentType::Meeting) {
    fm.call_app = config::call_apps::resolve_call_app(context.call_app_hints);
    if (context.calendar_event) fm.calendar_association = note::markdown::CalendarAssociation::from_event(*context.calendar_event);
  }

  fm.date = start;
  fm.duration = duration_text(in.stats.audio_secs);
  fm.calendar_event = event_title;
  fm.attendees = attendees;
  if (sidecar) {
    fm.device = sidecar->device;
    fm.captured_at = sidecar->captured_at;
  }
  fm.context = context.context_text;
  fm.consent = context.consent;
  fm.consent_notice = context.consent_notice;
  fm.recorded_by = config.identity.name;
  fm.recording_health = context.capture_health;

  if (!speech) fm.diagnosis = in.no_speech ? *in.no_speech : suppression ? suppression->reason : in.stats.diagnosis();
  // Noise markers are no transcript: the note says nothing was heard instead.
  if (suppression) transcript = suppression->body;

  TranscriptArtifact artifact;
  if (!speech && in.existing_note) {
    if (auto note_title = jobs::new_note::title_if_note(*in.existing_note)) {
      artifact.frontmatter = std::move(fm);
      artifact.note = *in.existing_note;
      artifact.written = {*in.existing_note, std::move(*note_title), 0, ContentType::Note};
      artifact.transcript = std::move(transcript);
      if (in.capability) artifact.capability.emplace(std::move(*in.capability));
      return artifact;
    }
  }

  std::optional<std::string_view> notes;
  if (context.user_notes) notes = *context.user_notes;
  std::optional<fs::path> retry_audio;
  if (!in.capability) retry_audio = in.audio;
  const note::markdown::RenderInput render{fm, transcript, std::nullopt, notes, retry_audio, false};
  auto written = held ? note::markdown::rewrite_artifact_guarded(*in.existing_note, render, expected, &*held)
                      : note::markdown::write_meeting_artifact(render, config);
  if (!written) return std::unexpected(OrvaneError(written.error()));

  artifact.note = written->path;
  // The id the note writes for itself (one of its own, as another note held its facts'):
  // every later render of it from this record writes it too.
  if (written->meeting_id) note::markdown::record_meeting_id(fm, *written->meeting_id);
  // The path the note names for a retry, as checked: enrichment renders it the same way.
  artifact.recorded_audio = retry_audio;
  artifact.written = std::move(*written);
  artifact.rewritten = held.has_value();
  artifact.frontmatter = std::move(fm);
  artifact.transcript = std::move(transcript);
  if (in.capability) artifact.capability.emplace(std::move(*in.capability));
  return artifact;
}

}  // namespace orvane::pipeline
