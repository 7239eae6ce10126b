// Energy-based silence stripping for 16 kHz mono audio, used when no Silero model is
// installed so that Whisper is not fed long silences, on which it hallucinates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane::whisper_guard::audio {

// A stretch of input copied unchanged to the output.
struct KeptRun {
  std::size_t output_start = 0;
  std::size_t input_start = 0;
  std::size_t length = 0;
};

struct StrippedAudio {
  std::vector<float> samples;
  // In output order; the gaps between runs are inserted zeros.
  std::vector<KeptRun> runs;
};

// Every silence longer than 500 ms becomes its first 500 ms, then 300 ms of zeros
// when speech resumes. Audio shorter than three 100 ms frames comes back unchanged.
std::vector<float> strip_silence(std::span<const float> samples, std::uint32_t rate);

// The same output, with the runs that say where each output sample came from, so
// times Whisper reports on the stripped audio can be taken back to the recording.
StrippedAudio strip_silence_mapped(std::span<const float> samples, std::uint32_t rate);

// The input sample an output sample came from; inside inserted zeros, the input
// sample where the speech after them resumes.
std::size_t to_input_sample(std::span<const KeptRun> runs, std::size_t output_sample);

}  // namespace orvane::whisper_guard::audio
