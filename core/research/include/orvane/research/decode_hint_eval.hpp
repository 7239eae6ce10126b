// A decode-hint evaluation run: every case of a corpus transcribed with no hints (the
// baseline) and with the hints the pipeline would build for it (the candidate), each
// scored against its reference, all kept in memory and returned as one report. The
// run writes nothing but its temporary clips; the artifacts are written afterwards.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>

#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/research/decode_hint_records.hpp"
#include "orvane/transcribe/batch.hpp"

namespace orvane::research::autoresearch {

// How one audio file becomes a transcript: meeting cases take the chunked meeting
// road, every other kind the batch road with engine fallback. Tests hand in their own.
using EvalTranscriber = std::function<std::expected<transcribe::BatchTranscript, TranscribeError>(
    const fs::path& audio, note::markdown::ContentType content_type, const config::Config& config,
    const transcribe::DecodeHints& hints)>;

EvalTranscriber engine_transcriber();

// The transcript of one case with one set of hints. A private-audio path is refused
// before anything runs; a stretch (start and/or duration) is first cut with ffmpeg into
// a mono 16 kHz WAV in a private temporary folder that is removed on every path. A
// meeting transcribed with admitted hints has the user's self-introductions relabelled.
std::expected<transcribe::BatchTranscript, OrvaneError> extract_eval_clip(const DecodeHintEvalCase& c,
                                                                          const config::Config& config,
                                                                          const transcribe::DecodeHints& hints,
                                                                          const EvalTranscriber& transcriber);

// The whole run, all or nothing: the first failure ends it and no report is returned.
std::expected<DecodeHintEvalReport, OrvaneError> run_decode_hint_eval_corpus(
    const fs::path& corpus_path, const DecodeHintEvalOptions& options,
    const EvalTranscriber& transcriber = engine_transcriber());

}  // namespace orvane::research::autoresearch
