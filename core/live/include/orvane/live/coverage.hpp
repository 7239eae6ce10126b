// The live coverage manifest's small services that capture calls when a recording
// ends: the sidecar generation counter, keeping the running manifest beside the
// recording (or discarding it when audio was dropped), and span merging.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "orvane/live/status.hpp"

namespace orvane::live::live_transcript {

// Sidecar generations: a coverage writer whose generation is no longer the current one
// writes nothing more.
std::atomic<std::uint64_t>& SIDECAR_EPOCH();

// "live-transcript.coverage.json" in the data directory.
std::filesystem::path running_manifest_path();
// The recording's path with the extension "live.json".
std::filesystem::path kept_manifest_path(const std::filesystem::path& recording);

// Moves the running manifest beside the recording; with dropped chunks it is discarded
// instead, since the live text then has gaps. Failures are logged, never returned.
void archive_coverage_for_recording(const std::filesystem::path& recording, std::uint64_t dropped_chunks);
void discard_coverage_for(const std::filesystem::path& recording);

std::vector<CoverageSpan> merge_spans(std::vector<CoverageSpan> spans, std::uint64_t tolerance_ms);

}  // namespace orvane::live::live_transcript
