// Steps the stages share: proving a transcript note is still as transcribed, the
// warnings in the note's order and the status they give.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/pipeline/enrichment.hpp"
#include "orvane/pipeline/meeting_run.hpp"

namespace orvane::pipeline::enrich_steps {

// The note as the transcription wrote it, read inside the canonical meetings folder.
struct NoteAsTranscribed {
  std::filesystem::path root;
  std::string text;
  std::optional<std::filesystem::path> retry_audio;
};

// Fails with "artifact unavailable or changed before enrichment" when the note cannot
// be read, and "artifact changed before enrichment; existing edits were preserved"
// when it no longer holds what the transcription wrote.
std::expected<NoteAsTranscribed, OrvaneError> note_as_transcribed(const std::filesystem::path& audio,
                                                                  const TranscriptArtifact& artifact,
                                                                  const config::Config& config, const EnrichContext& context);

// The summary warnings, the withheld-assignee warning, the engine fall-back and the
// diarization warning, in the note's order; the silent-stem check runs on `health`
// unless `no_stems` (a capture that is no meeting).
std::vector<note::markdown::ProcessingWarning> collect_warnings(const SummaryRun& summary,
                                                                const std::optional<note::markdown::ProcessingWarning>& withheld,
                                                                const SpeakerStageOutcome& speakers,
                                                                const std::optional<note::markdown::RecordingHealth>& health,
                                                                bool no_stems, const config::Config& config,
                                                                base::error::MessageSurface messages);

// "degraded" with warnings, else "transcript-only" without a summary, else "complete".
note::markdown::OutputStatus status_for(const std::vector<note::markdown::ProcessingWarning>& warnings, bool no_summary);

}  // namespace orvane::pipeline::enrich_steps
