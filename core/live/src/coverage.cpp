// Keeping or discarding the live coverage manifest at the end of a recording.
#include "orvane/live/coverage.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "orvane/base/paths.hpp"

namespace orvane::live::live_transcript {

std::atomic<std::uint64_t>& SIDECAR_EPOCH() {
  static std::atomic<std::uint64_t> epoch{0};
  return epoch;
}

std::filesystem::path running_manifest_path() { return base::data_dir() / "live-transcript.coverage.json"; }

std::filesystem::path kept_manifest_path(const std::filesystem::path& recording) {
  auto kept = recording;
  kept.replace_extension("live.json");
  return kept;
}

void archive_coverage_for_recording(const std::filesystem::path& recording, std::uint64_t dropped_chunks) {
  const auto kept = kept_manifest_path(recording);
  const auto running = running_manifest_path();
  std::error_code ec;
  std::filesystem::remove(kept, ec);
  if (dropped_chunks != 0) {
    std::filesystem::remove(running, ec);
    return;
  }
  if (!std::filesystem::exists(running, ec)) return;
  std::filesystem::rename(running, kept, ec);
  if (!ec) return;
  std::filesystem::copy_file(running, kept, ec);
  if (ec) spdlog::warn("could not keep the live coverage manifest next to the recording error={}", ec.message());
  std::filesystem::remove(running, ec);
}

void discard_coverage_for(const std::filesystem::path& recording) {
  std::error_code ec;
  std::filesystem::remove(kept_manifest_path(recording), ec);
}

std::vector<CoverageSpan> merge_spans(std::vector<CoverageSpan> spans, std::uint64_t tolerance_ms) {
  std::erase_if(spans, [](const CoverageSpan& s) { return s.start_ms >= s.end_ms; });
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
  std::vector<CoverageSpan> out;
  for (const auto& span : spans) {
    if (!out.empty()) {
      const auto reach = out.back().end_ms > UINT64_MAX - tolerance_ms ? UINT64_MAX : out.back().end_ms + tolerance_ms;
      if (reach >= span.start_ms) {
        out.back().end_ms = std::max(out.back().end_ms, span.end_ms);
        continue;
      }
    }
    out.push_back(span);
  }
  return out;
}

}  // namespace orvane::live::live_transcript
