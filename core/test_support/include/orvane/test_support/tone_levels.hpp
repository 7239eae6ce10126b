// Test support: how loud one frequency is in each stretch of mono samples (a single
// bin of a discrete Fourier transform), so a test tells one tone from another in a
// recording: a microphone's 300 Hz from the speakers' 700 Hz.
#pragma once

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace orvane::test_support {

// The amplitude of `frequency` in each `window_seconds` of `samples` at `rate`; a
// stretch shorter than a window at the end is left out.
inline std::vector<double> tone_levels(std::span<const float> samples, int rate, double frequency,
                                       double window_seconds = 0.1) {
  std::vector<double> levels;
  const auto window = static_cast<std::size_t>(rate * window_seconds);
  if (window == 0) return levels;
  const double step = 2 * std::numbers::pi * frequency / rate;
  for (std::size_t at = 0; at + window <= samples.size(); at += window) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < window; ++i) {
      re += samples[at + i] * std::cos(step * static_cast<double>(i));
      im -= samples[at + i] * std::sin(step * static_cast<double>(i));
    }
    levels.push_back(2 * std::hypot(re, im) / static_cast<double>(window));
  }
  return levels;
}

}  // namespace orvane::test_support
