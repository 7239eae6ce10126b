// Enriching a transcript-first note in place: speakers, summary, items, warnings and
// title are added to the note the transcription wrote, but only while the note still
// holds exactly that text, so an edit the user made in between is never overwritten.
// This is the classic, one-pass road (full diarization, all side effects at once); the
// notes-first road (notes_first.hpp) hands notes that do not qualify for it to here.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/pipeline/services.hpp"
#include "orvane/pipeline/speaker_stage.hpp"
#include "orvane/pipeline/transcript_artifact.hpp"
#include "orvane/summarize/orchestrate.hpp"
#include "orvane/summarize/summary_context.hpp"

namespace orvane::pipeline {

// What the job worker knows besides the artifact.
struct EnrichContext {
  std::optional<std::string> user_notes;
  std::optional<std::string> extraction_text;
  std::optional<std::string> explicit_title;
  std::optional<std::string> screen_session;
  std::optional<summarize::SummaryTemplate> summary_template;
};

// Stage 1 speakers, 2 summary, 3 saving; the job's state follows it.
using EnrichProgress = std::function<void(int stage)>;

// The summarization engine that will run: "none" reads "pellum-ai" when the note is
// routed through the hosted notes gateway.
std::string effective_summary_engine(const Config& config, bool routed_to_gateway);

// The one-pass enrichment. `entry_capability` is a private-audio capability path the
// caller vouches for; it must agree with the artifact's retained one. A note whose
// status is no-speech is returned as it is.
std::expected<markdown::WriteResult, OrvaneError> enrich_transcript_artifact_with_authority(
    const std::filesystem::path& audio, const TranscriptArtifact& artifact, const Config& config,
    const EnrichContext& context, const std::optional<std::string>& entry_capability, const EnrichProgress& report,
    SpeakerDiarizer& diarizer, const PipelineServices& services = {});

}  // namespace orvane::pipeline
