#include "orvane/speakers/diarize_regions.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <spdlog/logger.h>

#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/diag.hpp"

namespace orvane::speakers::diarize {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// Appends [start, end) to a range list, extending the last range when it ends at start.
// True when a new range was started.
bool append_range(std::vector<SampleRange>& ranges, std::uint64_t start, std::uint64_t end) {
  if (!ranges.empty() && ranges.back().second == start) {
    ranges.back().second = end;
    return false;
  }
  ranges.emplace_back(start, end);
  return true;
}

// Active local speakers per powerset class: none, A, B, C, A+B, A+C, B+C.
constexpr std::array<std::array<int, 2>, 7> powerset = {{
    {-1, -1}, {0, -1}, {1, -1}, {2, -1}, {0, 1}, {0, 2}, {1, 2},
}};

}  // namespace

std::uint64_t frame_start(std::uint64_t w, std::uint64_t k, std::uint64_t n) {
  return std::min(n, saturating_add(saturating_add(w, frame_offset), saturating_mul(frame_step, k)));
}

std::size_t frame_class(std::span<const float> scores) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < scores.size(); ++i) {
    if (scores[i] >= scores[best]) best = i;
  }
  return best;
}

DiarizeResult<void> RegionBuilder::emit(std::uint64_t start, std::uint64_t end) {
  if (regions_.size() >= region_budget) return std::unexpected(DiarizeError::BudgetExceeded{"segment"});
  const double rate = rate_;
  regions_.push_back({static_cast<double>(start) / rate, static_cast<double>(end) / rate, start, end});
  return {};
}

DiarizeResult<void> RegionBuilder::frame(std::uint64_t window_start, std::uint64_t k, bool speech) {
  const std::uint64_t begin = frame_start(window_start, k, n_);
  last_end_ = std::min(n_, saturating_add(begin, frame_step));
  if (begin >= n_) return {};
  if (speech) {
    if (!speaking_) {
      speaking_ = true;
      start_ = begin;
    }
    return {};
  }
  const bool was_speaking = speaking_;
  speaking_ = false;
  if (was_speaking && start_ < begin) return emit(start_, begin);
  return {};
}

DiarizeResult<std::vector<SpeechRegion>> RegionBuilder::close_open_region() {
  if (speaking_ && start_ < last_end_) {
    speaking_ = false;
    if (auto e = emit(start_, last_end_); !e) return std::unexpected(e.error());
  }
  return std::move(regions_);
}

std::vector<SpeechRegion> merge_regions(std::vector<SpeechRegion> regions, std::uint32_t sample_rate) {
  const std::size_t before = regions.size();
  if (before < 2) return regions;
  const auto bridge = static_cast<std::uint64_t>(std::floor(0.3 * sample_rate));
  const auto short_region = static_cast<std::uint64_t>(std::floor(0.5 * sample_rate));
  const std::uint64_t far = sample_rate;

  std::vector<SpeechRegion> merged;
  SpeechRegion current = regions.front();
  for (std::size_t i = 1; i < regions.size(); ++i) {
    const SpeechRegion& r = regions[i];
    const std::uint64_t gap = r.start_sample > current.end_sample ? r.start_sample - current.end_sample : 0;
    const std::uint64_t length = current.end_sample - current.start_sample;
    if (gap > bridge && (length >= short_region || gap > far)) {
      merged.push_back(current);
      current = r;
    } else {
      current.end_sample = r.end_sample;
      current.end_secs = r.end_secs;
    }
  }
  merged.push_back(current);
  base::diag::logger("orvane_core::diarize::legacy_regions")
      ->debug("merged adjacent speech segments before={} after={}", before, merged.size());
  return merged;
}

DiarizeResult<std::vector<LocalSpeakerTrack>> decode_powerset_frames(std::uint64_t window_start, std::uint64_t n,
                                                                     std::span<const std::uint8_t> classes,
                                                                     std::size_t budget) {
  std::array<LocalSpeakerTrack, 3> tracks;
  std::size_t started = 0;
  for (std::size_t k = 0; k < classes.size(); ++k) {
    if (classes[k] > 6) return std::unexpected(diarize_failed("invalid diarization powerset class"));
    const std::uint64_t start = frame_start(window_start, k, n);
    const std::uint64_t end = std::min(n, saturating_add(start, frame_step));
    if (start >= end) continue;
    const auto& active = powerset[classes[k]];
    const bool solo = active[0] >= 0 && active[1] < 0;
    for (const int speaker : active) {
      if (speaker < 0) continue;
      started += append_range(tracks[speaker].spans, start, end) ? 1 : 0;
      if (solo) started += append_range(tracks[speaker].exclusive_spans, start, end) ? 1 : 0;
    }
    if (started > budget) return std::unexpected(DiarizeError::BudgetExceeded{"segment"});
  }
  std::vector<LocalSpeakerTrack> out;
  for (LocalSpeakerTrack& t : tracks) {
    if (t.spans.empty()) continue;
    t.window_start = window_start;
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace orvane::speakers::diarize
