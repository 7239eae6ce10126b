// The pipeline's services as the programs run it: the user's vocabulary file, name and
// spelling correction, the current recording's notes, context and call application, and
// the plain notes of the library. Services with no implementation on this machine
// (calendar lookup, self-introduction relabelling, daily-note backlinks, the vault copy,
// insights) stay unset: their steps contribute nothing or log "not available".
#pragma once

#include "orvane/pipeline/services.hpp"

namespace orvane::pipeline {

PipelineServices default_pipeline_services();

// Misheard names corrected towards the meeting's people: the pool is the identity, the
// attendees and the vocabulary's first eight decode phrases; only confirmed
// participants' names are trusted targets.
CorrectedText correct_names_in_transcript(std::string_view transcript, const std::vector<std::string>& attendees,
                                          const std::vector<std::string>& confirmed, const Config& config,
                                          const std::vector<vocabulary::VocabularyEntry>& vocabulary);

}  // namespace orvane::pipeline
