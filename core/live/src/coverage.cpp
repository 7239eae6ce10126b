// Collecting and writing the live coverage manifest, and keeping or discarding it at
// the end of a recording.
#include "orvane/live/coverage.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/data_paths.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/note/transcript_format.hpp"

namespace orvane::live::live_transcript {

std::atomic<std::uint64_t>& SIDECAR_EPOCH() {
  static std::atomic<std::uint64_t> epoch{0};
  return epoch;
}

std::mutex& coverage_manifest_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::uint64_t advance_sidecar_epoch() {
  const std::lock_guard lock(coverage_manifest_mutex());
  return SIDECAR_EPOCH().fetch_add(1) + 1;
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
  const std::lock_guard lock(coverage_manifest_mutex());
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
  const auto kept = kept_manifest_path(recording);
  // A recording read where another home keeps it leaves that home's manifest alone.
  if (!base::may_change(kept)) return;
  std::error_code ec;
  std::filesystem::remove(kept, ec);
}

namespace {

constexpr auto checkpoint_interval = std::chrono::seconds(5);

void raise_to(std::atomic<std::uint64_t>& value, std::uint64_t at_least) {
  auto current = value.load(std::memory_order_relaxed);
  while (current < at_least && !value.compare_exchange_weak(current, at_least, std::memory_order_relaxed)) {
  }
}

}  // namespace

struct CoverageRecorder::State {
  // An entry with text is a covered utterance; one without is a missing span.
  struct Entry {
    std::optional<std::string> text;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
  };

  CoverageRecorderSeams seams;
  std::mutex entries_mutex;
  std::vector<Entry> entries;
  std::mutex formatter_mutex;
  note::transcript_format::LineFormatter formatter;
  std::atomic<std::uint64_t> fed_ms{0};
  std::mutex checkpoint_mutex;
  std::chrono::steady_clock::time_point last_checkpoint;
  std::mutex language_mutex;
  std::optional<std::string> language;
  std::uint64_t epoch = 0;
};

CoverageRecorder::CoverageRecorder(CoverageRecorderSeams seams) : state_(std::make_shared<State>()) {
  state_->seams = std::move(seams);
  state_->last_checkpoint = state_->seams.now();
  state_->epoch = advance_sidecar_epoch();
}

void CoverageRecorder::record_utterance(std::string_view text, std::uint64_t start_ms, std::uint64_t end_ms) {
  raise_to(state_->fed_ms, end_ms);
  std::optional<std::string> line;
  {
    const std::lock_guard lock(state_->formatter_mutex);
    line = state_->formatter.format(text);
  }
  if (!line) return;
  const std::lock_guard lock(state_->entries_mutex);
  state_->entries.push_back({std::move(line), start_ms, end_ms});
}

void CoverageRecorder::record_missing(std::uint64_t start_ms, std::uint64_t end_ms) {
  const std::lock_guard lock(state_->entries_mutex);
  state_->entries.push_back({std::nullopt, start_ms, end_ms});
}

void CoverageRecorder::set_language(std::optional<std::string> language) {
  const std::lock_guard lock(state_->language_mutex);
  state_->language = std::move(language);
}

void CoverageRecorder::checkpoint(std::uint64_t fed_ms) {
  raise_to(state_->fed_ms, fed_ms);
  {
    const std::lock_guard lock(state_->checkpoint_mutex);
    const auto now = state_->seams.now();
    if (now < state_->last_checkpoint || now - state_->last_checkpoint < checkpoint_interval) return;
    state_->last_checkpoint = now;
  }
  write_manifest(this->fed_ms(), false);
}

void CoverageRecorder::write_manifest(std::uint64_t fed_ms, bool complete) {
  // The check, the write and the rename happen under one lock that the epoch bump and
  // the archive also take: a late writer either lands before the next generation
  // starts or not at all.
  const std::lock_guard manifest_lock(coverage_manifest_mutex());
  if (SIDECAR_EPOCH().load() != state_->epoch) {
    spdlog::info("stale live sidecar finished late; its manifest is not written");
    return;
  }
  LiveCoverage coverage;
  coverage.fed_ms = fed_ms;
  coverage.complete = complete;
  {
    const std::lock_guard lock(state_->language_mutex);
    coverage.language = state_->language;
  }
  {
    const std::lock_guard lock(state_->entries_mutex);
    for (const auto& entry : state_->entries) {
      if (entry.text)
        coverage.utterances.push_back({entry.start_ms, entry.end_ms, *entry.text});
      else
        coverage.missing.push_back({entry.start_ms, entry.end_ms});
    }
  }
  std::stable_sort(coverage.utterances.begin(), coverage.utterances.end(),
                   [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
  std::string bytes;
  try {
    bytes = json::dump(json::write(coverage));
  } catch (const std::exception& e) {
    spdlog::warn("could not encode live coverage manifest error={}", e.what());
    return;
  }
  if (auto written = base::util::write_atomic(running_manifest_path(), bytes, state_->seams.before_rename); !written)
    spdlog::warn("could not write live coverage manifest error={}", written.error().text());
}

std::uint64_t CoverageRecorder::fed_ms() const { return state_->fed_ms.load(std::memory_order_relaxed); }

std::uint64_t CoverageRecorder::epoch() const { return state_->epoch; }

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
