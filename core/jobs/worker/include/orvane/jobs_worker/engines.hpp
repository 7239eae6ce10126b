// The engines and hooks the programs run a meeting's road on: the composition root.
// Transcription's coordinator, speaker identification's diarizer and the summaries
// come as the pipeline's defaults; here the user's vocabulary file, name and spelling
// correction, the current recording's notes, context and call application, and the
// plain notes of the library are wired in. Inputs with no implementation on this
// machine (calendar lookup) stay unset and contribute nothing.
//
// A later subsystem joins every road by adding its after-write hook in `real_engines`
// (engines.after_write.list, under its name from pipeline::hooks or one of its own);
// a hook of its own runs once the note is final, after today's named ones.
#pragma once

#include "orvane/pipeline/services.hpp"

namespace orvane::jobs_worker {

pipeline::PipelineServices real_engines();

// Misheard names corrected towards the meeting's people: the pool is the identity, the
// attendees and the vocabulary's first eight decode phrases; only confirmed
// participants' names are trusted targets.
pipeline::CorrectedText correct_names_in_transcript(std::string_view transcript,
                                                    const std::vector<std::string>& attendees,
                                                    const std::vector<std::string>& confirmed, const config::Config& config,
                                                    const std::vector<transcribe::vocabulary::VocabularyEntry>& vocabulary);

}  // namespace orvane::jobs_worker
