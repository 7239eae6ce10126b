// What one Silero detection over the sidecar's buffer means for the current window,
// apart from the library so its rules are tested on exact segment times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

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

}  // namespace orvane::live_transcriber
