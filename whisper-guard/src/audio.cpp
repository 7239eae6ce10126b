#include "orvane/whisper_guard/audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "orvane/whisper_guard/diag.hpp"

namespace orvane::whisper_guard::audio {

namespace {

constexpr std::size_t hangover_frames = 5;
constexpr std::size_t pad_frames = 2;
constexpr std::size_t kept_silent_frames = 5;
constexpr std::size_t gap_frames = 3;

std::vector<double> frame_energies(std::span<const float> samples, std::size_t frame, std::size_t frames) {
  std::vector<double> energies(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    double sum = 0;
    for (std::size_t k = i * frame; k < (i + 1) * frame; ++k) sum += static_cast<double>(samples[k]) * samples[k];
    energies[i] = std::sqrt(sum / static_cast<double>(frame));
  }
  return energies;
}

double speech_threshold(std::vector<double> energies) {
  std::ranges::sort(energies);
  const std::size_t quiet = std::max<std::size_t>(energies.size() / 5, 1);
  double sum = 0;
  for (std::size_t i = 0; i < quiet; ++i) sum += energies[i];
  return 4.0 * std::clamp(sum / static_cast<double>(quiet), 0.0001, 0.02);
}

std::vector<bool> kept_frames(const std::vector<double>& energies, double threshold) {
  const std::size_t n = energies.size();
  std::vector<bool> speech(n, false), kept(n, false);
  std::size_t hang = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (energies[i] > threshold) {
      speech[i] = true;
      hang = hangover_frames;
    } else if (hang > 0) {
      speech[i] = true;
      --hang;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!speech[i]) continue;
    const std::size_t lo = i >= pad_frames ? i - pad_frames : 0;
    const std::size_t hi = std::min(n - 1, i + pad_frames);
    for (std::size_t k = lo; k <= hi; ++k) kept[k] = true;
  }
  return kept;
}

void append(StrippedAudio& out, std::span<const float> samples, std::size_t from, std::size_t length) {
  if (length == 0) return;
  if (!out.runs.empty()) {
    KeptRun& last = out.runs.back();
    if (last.output_start + last.length == out.samples.size() && last.input_start + last.length == from) {
      last.length += length;
      out.samples.insert(out.samples.end(), samples.begin() + from, samples.begin() + from + length);
      return;
    }
  }
  out.runs.push_back({out.samples.size(), from, length});
  out.samples.insert(out.samples.end(), samples.begin() + from, samples.begin() + from + length);
}

void report(std::size_t in, std::size_t out, std::uint32_t rate) {
  const double din = static_cast<double>(in) / rate;
  const double dout = static_cast<double>(out) / rate;
  if (!(dout < 0.95 * din)) return;
  char original[32], stripped[32], pct[32];
  std::snprintf(original, sizeof original, "%.1f", din);
  std::snprintf(stripped, sizeof stripped, "%.1f", dout);
  std::snprintf(pct, sizeof pct, "%.0f", (1.0 - dout / din) * 100.0);
  diag::emit(diag::Level::Info, "whisper_guard::audio", "VAD stripped silence from audio",
             {{"original_secs", original}, {"stripped_secs", stripped}, {"removed_pct", pct}});
}

}  // namespace

StrippedAudio strip_silence_mapped(std::span<const float> samples, std::uint32_t rate) {
  StrippedAudio out;
  const std::size_t frame = rate / 10;
  if (rate < 100 || samples.size() < 3 * frame) {
    append(out, samples, 0, samples.size());
    return out;
  }
  const std::size_t frames = samples.size() / frame;
  const auto energies = frame_energies(samples, frame, frames);
  const auto kept = kept_frames(energies, speech_threshold(energies));
  out.samples.reserve(samples.size());
  std::size_t silent = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    if (kept[i]) {
      if (silent > kept_silent_frames) out.samples.insert(out.samples.end(), gap_frames * frame, 0.0f);
      append(out, samples, i * frame, frame);
      silent = 0;
    } else if (++silent <= kept_silent_frames) {
      append(out, samples, i * frame, frame);
    }
  }
  append(out, samples, frames * frame, samples.size() - frames * frame);
  report(samples.size(), out.samples.size(), rate);
  return out;
}

std::vector<float> strip_silence(std::span<const float> samples, std::uint32_t rate) {
  return strip_silence_mapped(samples, rate).samples;
}

std::size_t to_input_sample(std::span<const KeptRun> runs, std::size_t output_sample) {
  if (runs.empty()) return output_sample;
  auto after = std::ranges::upper_bound(runs, output_sample, {}, &KeptRun::output_start);
  if (after == runs.begin()) return runs.front().input_start;
  const KeptRun& run = *(after - 1);
  if (output_sample < run.output_start + run.length) return run.input_start + (output_sample - run.output_start);
  return after != runs.end() ? after->input_start : run.input_start + run.length;
}

}  // namespace orvane::whisper_guard::audio
