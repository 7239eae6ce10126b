// Where people speak, as the segmentation models say it: speech regions of the legacy
// model, merged over short pauses, and per-window local speaker tracks of the
// community-1 model. A 10-second window holds 589 frames of 270 samples starting at
// sample 721; those counts are fixed sample counts, not scaled by the rate.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orvane/speakers/diarize_error.hpp"

namespace orvane::speakers::diarize {

inline constexpr std::uint64_t frame_offset = 721;
inline constexpr std::uint64_t frame_step = 270;
inline constexpr std::size_t region_budget = 100'000;

struct SpeechRegion {
  double start_secs = 0.0;
  double end_secs = 0.0;
  std::uint64_t start_sample = 0;
  std::uint64_t end_sample = 0;
  bool operator==(const SpeechRegion&) const = default;
};

using SampleRange = std::pair<std::uint64_t, std::uint64_t>;  // [start, end)

// One local speaker of one community-1 window.
struct LocalSpeakerTrack {
  std::vector<SampleRange> spans;            // active, overlapped speech included
  std::vector<SampleRange> exclusive_spans;  // the only active speaker
  std::uint64_t window_start = 0;
  bool operator==(const LocalSpeakerTrack&) const = default;
};

// First sample of frame k of the window at w, clamped to n, saturating.
std::uint64_t frame_start(std::uint64_t w, std::uint64_t k, std::uint64_t n);

// Index of the highest score, the last of equal highest; 0 without scores.
std::size_t frame_class(std::span<const float> scores);

// Legacy frames to regions, one window's frames at a time.
class RegionBuilder {
 public:
  RegionBuilder(std::uint64_t n, std::uint32_t sample_rate) : n_(n), rate_(sample_rate) {}
  DiarizeResult<void> frame(std::uint64_t window_start, std::uint64_t k, bool speech);
  // Closes a region still open at the end of the last frame.
  DiarizeResult<std::vector<SpeechRegion>> close_open_region();

 private:
  DiarizeResult<void> emit(std::uint64_t start, std::uint64_t end);
  std::uint64_t n_;
  std::uint32_t rate_;
  bool speaking_ = false;
  std::uint64_t start_ = 0;
  std::uint64_t last_end_ = 0;
  std::vector<SpeechRegion> regions_;
};

// Bridges pauses of up to 0.3 s always and up to 1 s after a region shorter than 0.5 s.
std::vector<SpeechRegion> merge_regions(std::vector<SpeechRegion> regions, std::uint32_t sample_rate);

// The 589 powerset classes of one community-1 window to its tracks (at most three).
// `budget` caps the ranges newly started, active and exclusive together.
DiarizeResult<std::vector<LocalSpeakerTrack>> decode_powerset_frames(std::uint64_t window_start, std::uint64_t n,
                                                                     std::span<const std::uint8_t> classes,
                                                                     std::size_t budget);

}  // namespace orvane::speakers::diarize
