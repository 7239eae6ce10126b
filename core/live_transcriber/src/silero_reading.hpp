// What one Silero detection over the sidecar's buffer means for the current window,
// apart from the library so its rules are tested on exact segment times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "orvane/base/util/seam.hpp"

namespace orvane::live_transcriber {

struct SileroSeamTag {};
// "silero.detect": reached before each detection; a hook that throws stands for a
// detection the library could not make.
using silero_seam = base::util::Seam<SileroSeamTag>;

inline constexpr std::size_t keep_without_speech = 48'000;  // 3 s
inline constexpr std::size_t keep_with_speech = 128'000;    // 8 s
inline constexpr std::uint64_t speech_end_ms = 500;
inline constexpr std::uint64_t silero_step_ms = 100;

struct SileroReading {
  bool speaking = false;
  std::uint64_t silence_ms = 0;
  std::size_t keep = 0;  // the buffer is cut to its last `keep` samples
};

// `last_end_cs`: the end of the last segment found, in hundredths of a second (none
// when no segment was found); `silence_ms`: the silence before this window.
SileroReading read_silero_segments(std::optional<float> last_end_cs, std::size_t buffer_samples,
                                   std::uint64_t silence_ms);

// How speech probabilities, one per model chunk, become segments: the rules of
// whisper.cpp's own reading (a segment opens at `threshold`, closes after
// `min_silence_samples` below `threshold - 0.15`, gaps under 200 ms are merged, segments
// of `min_speech_samples` or less dropped, `pad_samples` added at the end), for a speech
// length that is never split.
struct SegmentRules {
  std::size_t chunk_samples = 512;
  float threshold = 0.5f;
  int min_speech_samples = 0;
  int min_silence_samples = 0;
  int pad_samples = 0;
};

// The end of the last segment over `probs`, in hundredths of a second from the first
// probability's chunk, as the library reports it; none when there is no segment. The
// detector keeps its probabilities across windows and reads them here, so each sample
// goes through the model once instead of the whole buffer every window.
std::optional<float> last_segment_end_cs(std::span<const float> probs, const SegmentRules& rules);

}  // namespace orvane::live_transcriber
