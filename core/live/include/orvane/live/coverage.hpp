// The live coverage manifest: the recorder a sidecar run fills and checkpoints, and the
// small services that capture calls when a recording ends: the sidecar generation
// counter, keeping the running manifest beside the recording (or discarding it when
// audio was dropped), and span merging.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"

#include "orvane/live/status.hpp"

namespace orvane::live::live_transcript {

// Sidecar generations: a coverage writer whose generation is no longer the current one
// writes nothing more.
std::atomic<std::uint64_t>& SIDECAR_EPOCH();

// Held over every change of generation and every write or move of the running
// manifest, so a writer that passed the stale check renames its file before the next
// generation begins, never after.
std::mutex& coverage_manifest_mutex();

// Starts the next generation under the manifest lock and returns it; a writer of an
// older generation lands nothing from now on.
std::uint64_t advance_sidecar_epoch();

// "live-transcript.coverage.json" in the data directory.
std::filesystem::path running_manifest_path();
// The recording's path with the extension "live.json".
std::filesystem::path kept_manifest_path(const std::filesystem::path& recording);

// Moves the running manifest beside the recording; with dropped chunks it is discarded
// instead, since the live text then has gaps. Failures are logged, never returned.
void archive_coverage_for_recording(const std::filesystem::path& recording, std::uint64_t dropped_chunks);
void discard_coverage_for(const std::filesystem::path& recording);

// What tests replace: the monotonic clock of checkpoints, and a step run after the
// manifest's sibling is written and before it is renamed into place.
struct CoverageRecorderSeams {
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  std::function<std::expected<void, IoError>()> before_rename;
};

// The coverage of one sidecar run. Copies share one state, so the sidecar's threads
// each hold one; creating a recorder takes the next generation and makes every older
// recorder stale.
class CoverageRecorder {
 public:
  explicit CoverageRecorder(CoverageRecorderSeams seams = {});

  // A final utterance: raises `fed_ms` to its end and keeps its formatted line, unless
  // the formatter drops it (not speech, or a repeat of the line before).
  void record_utterance(std::string_view text, std::uint64_t start_ms, std::uint64_t end_ms);
  void record_missing(std::uint64_t start_ms, std::uint64_t end_ms);
  void set_language(std::optional<std::string> language);

  // Raises `fed_ms` and, at most every 5 s, writes the manifest as incomplete.
  void checkpoint(std::uint64_t fed_ms);
  // Writes the running manifest unless a newer generation has started. Failures are
  // logged, never returned: live coverage only saves work later.
  void write_manifest(std::uint64_t fed_ms, bool complete);

  std::uint64_t fed_ms() const;
  std::uint64_t epoch() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

std::vector<CoverageSpan> merge_spans(std::vector<CoverageSpan> spans, std::uint64_t tolerance_ms);

}  // namespace orvane::live::live_transcript
