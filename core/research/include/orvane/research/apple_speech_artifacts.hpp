// Where a speech benchmark run is kept: a run folder named by the UTC second of
// writing under the output root, holding request.json, results.json and a Markdown
// summary for people. The folder and files hold transcripts and audio paths, so they
// are the owner's alone, and a second run in the same second gets a folder of its own.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/research/apple_speech_records.hpp"

namespace orvane::research::apple_speech {

// The clock that stamps run folders, and the points between the files ("request.json
// written", "results.json written"), for tests.
struct ArtifactsTag {};
using ArtifactsClock = base::util::SeamClock<ArtifactsTag>;
using ArtifactsSeam = base::util::Seam<ArtifactsTag>;

// The data directory's "research/apple-speech".
std::filesystem::path default_research_root();

// Makes the run folder (0700, with any missing parents 0700) exclusively: the stamp
// "%Y-%m-%dT%H-%M-%SZ", else the stamp with "-2", "-3", ... when one is taken. Then
// writes the three files in order, each durably and 0600; a failure leaves the files
// already written in place.
std::expected<AppleSpeechBenchmarkArtifacts, OrvaneError> write_benchmark_artifacts(
    const AppleSpeechBenchmarkRequest& request, const AppleSpeechBenchmarkReport& report);

// The summary's lines joined by line feeds, with none at the end.
std::string render_benchmark_summary(const AppleSpeechBenchmarkReport& report);

// "; missing required: a, b; forbidden: c", or "" when nothing is missing or found.
std::string term_note(const AppleSpeechBackendResult& result);

}  // namespace orvane::research::apple_speech
