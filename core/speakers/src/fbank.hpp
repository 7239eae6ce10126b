// Kaldi-compatible filter-bank features for the speaker-embedding models: 16 kHz,
// 25 ms frames every 10 ms (whole frames only), no dither, DC offset removed,
// pre-emphasis 0.97, Povey window, 512-point FFT, 80 mel bins from 20 Hz to Nyquist,
// log mel power, then each bin's mean over all frames subtracted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orvane::speakers::diarize {

inline constexpr std::size_t fbank_bins = 80;

struct Fbank {
  std::size_t frames = 0;
  std::vector<float> values;  // frames × 80, one frame after another
};

// Samples at whatever scale the model expects; see `fbank_features`.
std::expected<Fbank, std::string> fbank_from_samples(std::span<const float> samples);

// Features of 16-bit samples computed at 16-bit scale.
std::expected<Fbank, std::string> fbank_features(std::span<const std::int16_t> samples16);

}  // namespace orvane::speakers::diarize
