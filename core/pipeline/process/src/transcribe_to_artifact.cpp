#include <fmt/format.h>

#include <chrono>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/pipeline/authorized_audio.hpp"
#include "orvane/pipeline/decode_hints.hpp"
#include "orvane/pipeline/hint_phrases.hpp"
#include "orvane/pipeline/pipeline_transcription.hpp"
#include "orvane/pipeline/transcript_first.hpp"
#include "orvane/storage/process_trace.hpp"
#include "pipeline_log.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;
using markdown::ContentType;

OrvaneError not_allowed(const fs::path& audio) {
  return TranscribeError{TranscribeError::UnsupportedFormat{fmt::format("file not in allowed directories: {}",
                                                                       text::to_valid_utf8(audio.string()))}};
}

// Component by component, so "/a/bc" does not lie under "/a/b".
bool lies_under(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty() && std::next(d) == dir.end()) break;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

bool blank(const std::optional<std::string>& text) {
  return !text || text::trim_white_space(text::to_valid_utf8(*text)).empty();
}

}  // namespace

std::expected<fs::path, OrvaneError> admit_plain_audio_path(const fs::path& audio, const Config& config) {
  if (is_capability_path(audio))
    return std::unexpected(OrvaneError(authorized_input_rejected("private audio tokens require the typed authorized entry point")));
  const std::vector<fs::path>& allowed = config.security.allowed_audio_dirs;
  if (allowed.empty()) return audio;
  std::error_code ec;
  const fs::path canonical = fs::canonical(audio, ec);
  if (ec) return std::unexpected(not_allowed(audio));
  for (const fs::path& dir : allowed) {
    const fs::path root = fs::canonical(dir, ec);
    if (ec) continue;
    if (lies_under(canonical, root)) return canonical;
  }
  return std::unexpected(not_allowed(audio));
}

std::optional<std::vector<transcribe::DecodeHintCandidate>> vocabulary_hint_candidates(const PipelineServices& services) {
  const auto entries = load_vocabulary_for_decode_hints(services);
  if (!entries) return std::nullopt;
  std::vector<transcribe::DecodeHintCandidate> out;
  for (vocabulary::HintCandidate& c : sorted_hint_phrases(*entries))
    out.push_back({std::move(c.form), transcribe::DecodeHintOrigin::vocabulary(c.source)});
  return out;
}

std::expected<TranscriptArtifact, OrvaneError> transcribe_to_artifact(const fs::path& audio, ContentType type,
                                                                      const std::optional<std::string>& title,
                                                                      const Config& config,
                                                                      const CaptureContext& context,
                                                                      const std::optional<fs::path>& existing_note,
                                                                      const PipelineServices& services) {
  const std::string label = text::to_valid_utf8(audio.string());
  // The allowed-directory check comes before anything is read, and every read after it
  // goes to the path it checked.
  auto checked = admit_plain_audio_path(audio, config);
  if (!checked) return std::unexpected(checked.error());
  auto metadata = services.audio_metadata ? services.audio_metadata(*checked) : private_audio_metadata(*checked);
  if (!metadata) return std::unexpected(OrvaneError(metadata.error()));
  if (metadata->size == 0) return std::unexpected(OrvaneError(TranscribeError{TranscribeError::EmptyAudio{}}));

  timefmt::DateTime date;
  if (context.sidecar && context.sidecar->captured_at) {
    date = *context.sidecar->captured_at;
  } else if (context.recording_start) {
    date = *context.recording_start;
  } else if (metadata->modified) {
    date = timefmt::to_local(*metadata->modified);
  } else {
    date = timefmt::to_local(timefmt::Clock::now());
  }

  std::optional<calendar::CalendarEvent> matched;
  std::vector<std::string> attendees;
  std::optional<std::string> event_title;
  if (type == ContentType::Meeting) {
    if (context.calendar_event) {
      attendees = context.calendar_event->attendees;
      event_title = context.calendar_event->title;
    } else if (services.events_overlapping) {
      const std::vector<calendar::CalendarEvent> events = services.events_overlapping(date);
      matched = select_calendar_event(events, title);
      if (matched) {
        attendees = matched->attendees;
        event_title = matched->title;
      }
    }
  }
  const transcribe::DecodeHints hints = build_decode_hints(
      {title, event_title, context.context_text, attendees, &config.identity, vocabulary_hint_candidates(services)});

  auto input = resolve_native_call_input(*checked, std::nullopt, true);
  if (!input) return std::unexpected(OrvaneError(input.error()));
  std::optional<markdown::RecordingHealth> stem_health;
  if (const auto* stem = std::get_if<SurvivingStem>(&*input)) stem_health = stem->health;

  const auto started = std::chrono::steady_clock::now();
  auto transcribed = transcribe_reusing_live_text(*input, *checked, nullptr, type, config, hints, label, services);
  if (!transcribed) return std::unexpected(OrvaneError(transcribed.error()));
  const std::uint64_t transcription_ms = millis_since(started);
  process_trace::stage("transcribe.done");

  std::string transcript = std::move(transcribed->text);
  if (!context.paused_spans.empty()) transcript = continuation::mark_pauses(transcript, context.paused_spans);
  transcript = cut_at_call_end(std::move(transcript), date, context.call_end, label).transcript;
  process_trace::stage("pipeline.write.start");

  const std::optional<markdown::RecordingHealth> health = merge_recording_health(stem_health, context.capture_health);
  if (blank(context.user_notes) && !existing_note && is_no_speech(transcript, health, config.transcription.min_words))
    return std::unexpected(OrvaneError(TranscribeError{TranscribeError::NothingToTranscribe{NothingToTranscribeReason::NoSpeech}}));

  TranscriptArtifactInput write;
  write.audio = *checked;
  write.type = type;
  write.title = title;
  write.context = context;
  write.context.capture_health = health;
  write.context.recording_start = date;
  write.existing_note = existing_note;
  write.matched_event = std::move(matched);
  write.transcript = std::move(transcript);
  write.stats = transcribed->stats;
  write.transcription_ms = transcription_ms;
  auto written = write_transcript_artifact(std::move(write), config, services);
  if (!written) {
    process_trace::stage_with_extra("pipeline.write.error", {{"error", written.error().text()}});
    return std::unexpected(written.error());
  }
  process_trace::stage("pipeline.write.done");
  return written;
}

}  // namespace orvane::pipeline
