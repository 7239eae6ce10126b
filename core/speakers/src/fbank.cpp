#include "fbank.hpp"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
#include <libavutil/version.h>
}

#include "orvane/base/util/shared_library.hpp"
#include "orvane/speakers/wiped_buffer.hpp"

namespace orvane::speakers::diarize {

namespace {

constexpr std::size_t frame_length = 400;
constexpr std::size_t frame_shift = 160;
constexpr std::size_t block_length = 80;  // divides both the frame and the shift
constexpr std::size_t fft_length = 512;
constexpr std::size_t spectrum_bins = fft_length / 2;  // Kaldi leaves the Nyquist bin out
constexpr double sample_rate = 16000.0;
constexpr double low_freq = 20.0;
constexpr double preemphasis = 0.97;

double mel(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

// The triangular mel filters over the FFT bins. Each filter is non-zero over a short
// run of bins only, so it keeps that run and its weights.
struct MelFilter {
  std::size_t first = 0;
  std::vector<float> weights;
};

const std::vector<MelFilter>& mel_banks() {
  static const std::vector<MelFilter> banks = [] {
    std::vector<MelFilter> filters(fbank_bins);
    const double mel_low = mel(low_freq);
    const double mel_high = mel(sample_rate / 2);
    const double delta = (mel_high - mel_low) / (fbank_bins + 1);
    const double bin_width = sample_rate / fft_length;
    for (std::size_t b = 0; b < fbank_bins; ++b) {
      const double left = mel_low + b * delta;
      const double centre = left + delta;
      const double right = centre + delta;
      std::vector<float> row(spectrum_bins);
      for (std::size_t i = 0; i < spectrum_bins; ++i) {
        const double m = mel(bin_width * i);
        const double up = (m - left) / (centre - left);
        const double down = (right - m) / (right - centre);
        row[i] = static_cast<float>(std::max(0.0, std::min(up, down)));
      }
      const auto nonzero = [](float w) { return w != 0.0f; };
      const auto first = std::find_if(row.begin(), row.end(), nonzero);
      const auto last = std::find_if(row.rbegin(), row.rend(), nonzero).base();
      if (first < last) filters[b] = {static_cast<std::size_t>(first - row.begin()), std::vector<float>(first, last)};
    }
    return filters;
  }();
  return banks;
}

const std::array<float, frame_length>& povey_window() {
  static const std::array<float, frame_length> window = [] {
    std::array<float, frame_length> w{};
    for (std::size_t i = 0; i < frame_length; ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (frame_length - 1));
      w[i] = static_cast<float>(std::pow(hann, 0.85));
    }
    return w;
  }();
  return window;
}

// libavutil's transform, loaded with the first filter bank: linked, avutil and the
// video libraries it needs would be mapped at the start of every command.
struct AvTx {
  decltype(&::av_tx_init) init = nullptr;
  decltype(&::av_tx_uninit) uninit = nullptr;
};

const std::expected<AvTx, std::string>& av_tx() {
  static const auto loaded = []() -> std::expected<AvTx, std::string> {
    constexpr const char* soname = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
    auto library = base::util::load_shared_library(soname);
    if (!library) return std::unexpected(std::move(library.error().message));
    auto init = base::util::shared_library_symbol<decltype(::av_tx_init)>(*library, soname, "av_tx_init");
    if (!init) return std::unexpected(std::move(init.error().message));
    auto uninit = base::util::shared_library_symbol<decltype(::av_tx_uninit)>(*library, soname, "av_tx_uninit");
    if (!uninit) return std::unexpected(std::move(uninit.error().message));
    return AvTx{*init, *uninit};
  }();
  return loaded;
}

struct TxDeleter {
  void operator()(AVTXContext* ctx) const { av_tx()->uninit(&ctx); }
};
using Tx = std::unique_ptr<AVTXContext, TxDeleter>;

}  // namespace

std::expected<Fbank, std::string> fbank_from_samples(std::span<const float> samples) {
  if (samples.size() < frame_length) {
    return std::unexpected(std::string("audio is too short for filter-bank features (under 25 ms)"));
  }
  const auto& tx_api = av_tx();
  if (!tx_api) return std::unexpected("the FFT for filter-bank features could not be set up: " + tx_api.error());
  AVTXContext* raw = nullptr;
  av_tx_fn transform = nullptr;
  const float scale = 1.0f;
  // The transform's buffers below are aligned as av_malloc's are, which lets it use its
  // vector code: the unaligned variant took a third of the features' time.
  if (tx_api->init(&raw, &transform, AV_TX_FLOAT_RDFT, 0, fft_length, &scale, 0) < 0 || raw == nullptr) {
    return std::unexpected(std::string("the FFT for filter-bank features could not be set up"));
  }
  const Tx tx(raw);

  Fbank out;
  out.frames = 1 + (samples.size() - frame_length) / frame_shift;
  out.values.resize(out.frames * fbank_bins);
  const auto& window = povey_window();
  const auto& banks = mel_banks();
  // The frame is a copy of audio: wiped like every other, when the features are done.
  alignas(64) std::array<float, fft_length + 2> frame{};
  alignas(64) std::array<AVComplexFloat, fft_length / 2 + 1> spectrum{};
  std::array<float, spectrum_bins> power{};

  // Each frame's sum from sums of 80-sample blocks (a frame is five, a shift two), each
  // block in four running sums: every sample is added once instead of two and a half
  // times, and the adds do not wait on each other. The embeddings' samples are 16-bit
  // values, whose sums in double are exact in any order.
  std::vector<double> block_sums(samples.size() / block_length);
  for (std::size_t k = 0; k < block_sums.size(); ++k) {
    const float* block = samples.data() + k * block_length;
    std::array<double, 4> part{};
    for (std::size_t i = 0; i < block_length; i += 4) {
      for (std::size_t j = 0; j < 4; ++j) part[j] += block[i + j];
    }
    block_sums[k] = (part[0] + part[1]) + (part[2] + part[3]);
  }
  // The centred frame one place along, its first sample repeated before it, so the
  // pre-emphasis below is one pass of whole vectors.
  std::array<float, frame_length + 1> centred{};

  for (std::size_t f = 0; f < out.frames; ++f) {
    const float* x = samples.data() + f * frame_shift;
    double mean = 0.0;
    for (std::size_t k = 0; k < frame_length / block_length; ++k) mean += block_sums[f * (frame_shift / block_length) + k];
    mean /= frame_length;
    for (std::size_t i = 0; i < frame_length; ++i) centred[i + 1] = static_cast<float>(x[i] - mean);
    centred[0] = centred[1];
    // Pre-emphasis reads the centred samples before it changes them, so one forward pass
    // with the window folded in gives the same values.
    constexpr auto p = static_cast<float>(preemphasis);
    for (std::size_t i = 0; i < frame_length; ++i) frame[i] = (centred[i + 1] - p * centred[i]) * window[i];
    std::fill(frame.begin() + frame_length, frame.end(), 0.0f);

    transform(tx.get(), spectrum.data(), frame.data(), sizeof(float));
    for (std::size_t i = 0; i < spectrum_bins; ++i) power[i] = spectrum[i].re * spectrum[i].re + spectrum[i].im * spectrum[i].im;

    float* row = out.values.data() + f * fbank_bins;
    for (std::size_t b = 0; b < fbank_bins; ++b) {
      const MelFilter& filter = banks[b];
      float energy = 0.0f;
      for (std::size_t i = 0; i < filter.weights.size(); ++i) energy += filter.weights[i] * power[filter.first + i];
      row[b] = std::log(std::max(energy, std::numeric_limits<float>::epsilon()));
    }
  }

  explicit_bzero(frame.data(), sizeof frame);
  explicit_bzero(centred.data(), sizeof centred);
  explicit_bzero(spectrum.data(), sizeof spectrum);
  explicit_bzero(power.data(), sizeof power);

  // Each bin's mean, its frames added in the same order, row by row through memory.
  std::array<double, fbank_bins> sums{};
  for (std::size_t f = 0; f < out.frames; ++f) {
    const float* row = out.values.data() + f * fbank_bins;
    for (std::size_t b = 0; b < fbank_bins; ++b) sums[b] += row[b];
  }
  std::array<float, fbank_bins> means{};
  for (std::size_t b = 0; b < fbank_bins; ++b) means[b] = static_cast<float>(sums[b] / static_cast<double>(out.frames));
  for (std::size_t f = 0; f < out.frames; ++f) {
    float* row = out.values.data() + f * fbank_bins;
    for (std::size_t b = 0; b < fbank_bins; ++b) row[b] -= means[b];
  }
  return out;
}

std::expected<Fbank, std::string> fbank_features(std::span<const std::int16_t> samples16) {
  WipedBuffer<float> scaled(samples16.size());
  for (std::size_t i = 0; i < samples16.size(); ++i) scaled[i] = samples16[i];
  return fbank_from_samples(std::span<const float>(scaled.data(), scaled.size()));
}

}  // namespace orvane::speakers::diarize
