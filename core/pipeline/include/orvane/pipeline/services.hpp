// The engines a meeting's road runs on, the ones that really vary: the transcriber,
// the diarizer with the engines attribution consults, the summarizer, the note writer,
// the clock, the one calendar input and the after-write hooks. Whatever the road can
// call from the libraries it links (the vocabulary, name and spelling correction,
// attendee names, self-introductions, a hand-written note's title, audio metadata) it
// calls itself. An unset input gives nothing; an unset action answers "not available".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/base/errors.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/after_write.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/note/health_records.hpp"
#include "orvane/note/note_kinds.hpp"
#include "orvane/pipeline/service_error.hpp"
#include "orvane/summarize/orchestrate.hpp"
#include "orvane/summarize/title_refinement.hpp"
#include "orvane/transcribe/batch.hpp"
#include "orvane/transcribe/decode_hints.hpp"
#include "orvane/transcribe/vocabulary.hpp"
#include "orvane/transcribe/vocabulary_records.hpp"

namespace orvane::pipeline {

class SpeakerDiarizer;
struct AttributionEngines;
struct MeetingRun;

using TranscribeResult = std::expected<transcribe::BatchTranscript, TranscribeError>;

// A live transcript that covers the recording, completed by batch transcription of the
// spans it missed.
struct LiveReuse {
  transcribe::BatchTranscript transcript;
  std::uint64_t live_utterances = 0;
  std::uint64_t batch_spans = 0;
  std::uint64_t batch_audio_ms = 0;
};

// The transcription seam: a recording path, or a private-audio capability already
// revalidated by the caller, and the live transcript a recording may already have.
struct Transcriber {
  std::function<TranscribeResult(const std::filesystem::path&, note::markdown::ContentType, const config::Config&,
                                 const transcribe::DecodeHints&)>
      transcribe_path;
  std::function<TranscribeResult(const std::filesystem::path&, note::markdown::ContentType, const config::Config&,
                                 const transcribe::DecodeHints&)>
      transcribe_capability;
  // Live reuse; unset: never reused.
  std::function<std::optional<LiveReuse>(const std::filesystem::path&, note::markdown::ContentType, const config::Config&,
                                         const transcribe::DecodeHints&)>
      plan_live_reuse;
};

// The summary of a transcript, and the model title from it.
struct Summarizer {
  // Unset: the summaries' orchestration.
  std::function<summarize::SummaryReport(const summarize::SummaryRequest&)> summarize;
  // Unset: the summaries' title refinement.
  std::function<std::expected<summarize::TitleRefinement, ServiceError>(const std::optional<summarize::PellumAiOutcome>&,
                                                                        const summarize::TitleInput&)>
      refine_title;
  // What a saved note's merged items are read from the summary with; unset: the
  // pipeline's extractors (extraction.hpp).
  std::function<std::vector<note::markdown::ActionItem>(const note::StructuredSummary&)> action_items;
  std::function<std::vector<note::markdown::Decision>(const note::StructuredSummary&)> decisions;
  std::function<std::vector<note::markdown::Intent>(const note::StructuredSummary&)> intents;
};

// Transcription's coordinator for paths; the chunked meeting path or the configured
// engine for capabilities.
Transcriber coordinator_transcriber();

// What name or spelling correction returns: the corrected text and what it changed.
struct CorrectedText {
  std::string text;
  std::vector<note::markdown::NameCorrection> corrections;
};

struct AudioMetadata {
  std::optional<base::timefmt::DateTime> modified;  // local time
  std::optional<base::timefmt::DateTime> created;   // local time
  std::uint64_t size = 0;
};

using ServiceAction = std::expected<void, ServiceError>;

// Speaker identification's source-aware diarization.
std::shared_ptr<SpeakerDiarizer> default_diarizer();

// The wall clock the roads read when a capture carries no time of its own.
struct RunClock {
  std::function<base::timefmt::Clock::time_point()> now = [] { return base::timefmt::Clock::now(); };
};

struct PipelineServices {
  Transcriber transcriber = coordinator_transcriber();
  // Diarization of the capture; unset: no diarization runs.
  std::shared_ptr<SpeakerDiarizer> diarizer = default_diarizer();
  // The engines attribution consults; unset: the real ones.
  std::shared_ptr<const AttributionEngines> attribution_engines;
  // The summaries and the model title.
  Summarizer summarizer;
  // The note write; unset: the note format's writer. Tests fail it here.
  std::function<std::expected<note::markdown::WriteResult, MarkdownError>(const note::markdown::RenderInput&, const config::Config&)>
      write_note;
  // Calendar events around the recording's start, and what cut the reading short (the
  // note records it); unset: none. An input the note is written from, so it cannot be
  // an after-write hook.
  std::function<calendar::OverlapRead(const base::timefmt::DateTime& start)> events_overlapping;
  // The clock the note's date falls back to.
  RunClock clock;
  // What other subsystems do once the note is written, in order; each registers its
  // own hook from its own library, and the programs assemble the list.
  note::AfterWriteHooks after_write;
  // Who shows the note's warnings: their remedies name the desktop's settings pages, or,
  // for the command line, the settings in config.toml and the key's variable.
  base::error::MessageSurface messages = base::error::MessageSurface::Desktop;
};

}  // namespace orvane::pipeline
