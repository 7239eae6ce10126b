// The notes-first road's rule: which notes it completes with the fast stem pass, a
// summary and a deferred speaker refinement; the others (notes-first off, diarization
// off, not a meeting, no speech, private audio) take the classic one-pass enrichment.
#pragma once

#include <filesystem>

#include "orvane/config/config.hpp"
#include "orvane/pipeline/transcript_artifact.hpp"

namespace orvane::pipeline::notes_first {

// Whether the note takes the classic road (the first rule that holds, in order).
bool takes_classic_road(const std::filesystem::path& audio, const TranscriptArtifact& artifact, const config::Config& config);

}  // namespace orvane::pipeline::notes_first
