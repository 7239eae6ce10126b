// The notes-first road: the transcript-first note is completed in place with the fast
// stem pass for speakers, the summary, items, warnings and title, then handed over
// for the slower speaker refinement when the worker is idle. Notes that do not qualify
// (notes-first off, diarization off, not a meeting, no speech, private audio) take the
// classic one-pass enrichment instead.
#pragma once

#include <expected>
#include <filesystem>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/pipeline/enrichment.hpp"
#include "orvane/pipeline/speaker_refinement.hpp"

namespace orvane::pipeline::notes_first {

// The note written on the notes-first road and what the deferred pass needs.
struct NotesFirst {
  SpeakerPassInput pass;
  markdown::WriteResult written;
};
// The note the classic enrichment wrote: nothing is left for later.
struct Classic {
  markdown::WriteResult written;
};
using NotesFirstOutcome = std::expected<std::variant<NotesFirst, Classic>, OrvaneError>;

// Whether the note takes the classic road (the first rule that holds, in order).
bool takes_classic_road(const std::filesystem::path& audio, const TranscriptArtifact& artifact, const Config& config);

NotesFirstOutcome enrich_notes_first_with(const std::filesystem::path& audio, const TranscriptArtifact& artifact,
                                          const Config& config, const EnrichContext& context,
                                          const EnrichProgress& report, SpeakerDiarizer& diarizer,
                                          const PipelineServices& services = {});

// With the services' diarizer (speaker identification's engine by default).
NotesFirstOutcome enrich(const std::filesystem::path& audio, const TranscriptArtifact& artifact, const Config& config,
                         const EnrichContext& context, const EnrichProgress& report,
                         const PipelineServices& services = {});

}  // namespace orvane::pipeline::notes_first
