// The bounded streaming resampler: a 32-tap Hann-windowed sinc evaluated at each output
// centre, with a window that keeps only the input samples later outputs still need.
#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <new>
#include <utility>

#include "audio_budget/errors.hpp"
#include "orvane/storage/audio_budget.hpp"

namespace orvane::storage::audio_budget {

namespace {

constexpr std::uint64_t checkpoint_interval = 4096;
constexpr std::int64_t taps_before = 15;  // taps run from floor(centre) - 15 ...
constexpr std::int64_t taps_after = 16;   // ... to floor(centre) + 16
constexpr double half_width = 16.0;
constexpr double tiny = 1e-10;
constexpr std::size_t first_window_capacity = 34;
constexpr std::size_t output_growth_step = 16'384;

IoError output_budget_exceeded() { return budget_error("resampled audio exceeds the resource budget"); }
IoError allocation_failed() { return budget_error("resampled audio allocation failed"); }

// Overwrites the whole allocation, not only the live samples: a buffer that shrank or
// moved may still hold audio past its size.
void wipe_samples(std::vector<float>& samples) noexcept {
  if (samples.capacity() > 0) OPENSSL_cleanse(samples.data(), samples.capacity() * sizeof(float));
  samples.clear();
}

// Moves `live` into a new allocation of `capacity` samples and wipes the old one;
// std::vector's own growth would release the old buffer without wiping it.
bool move_to_new_allocation(std::vector<float>& samples, std::span<const float> live, std::size_t capacity) {
  std::vector<float> grown;
  try {
    grown.reserve(capacity);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  grown.assign(live.begin(), live.end());
  wipe_samples(samples);
  samples.swap(grown);
  return true;
}

double sinc(double x) {
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// Kernel t * sinc(t * r) times a Hann window spanning r in [-16, 16].
double tap_weight(double r, double t) {
  const double kernel = std::fabs(r) < tiny ? t : t * sinc(t * r);
  const double w = (r / half_width + 1.0) / 2.0;
  const double hann = (w >= 0.0 && w <= 1.0) ? (1.0 - std::cos(2.0 * std::numbers::pi * w)) / 2.0 : 0.0;
  return kernel * hann;
}

std::int64_t centre_floor(double ratio, std::uint64_t n) {
  return static_cast<std::int64_t>(std::floor(ratio * static_cast<double>(n)));
}

}  // namespace

std::expected<StreamingResampler, IoError> StreamingResampler::create(std::uint32_t input_rate,
                                                                      std::uint32_t output_rate,
                                                                      Deadline deadline,
                                                                      std::uint64_t requested_cap, NowFn now) {
  for (std::uint32_t rate : {input_rate, output_rate}) {
    if (auto in_time = check_deadline(deadline, now); !in_time) return std::unexpected(in_time.error());
    if (rate < 1 || rate > max_sample_rate) return std::unexpected(dimensions_exceeded());
  }
  StreamingResampler resampler(input_rate, output_rate, deadline, std::min(requested_cap, max_output_samples),
                               now);
  if (input_rate != output_rate && !move_to_new_allocation(resampler.window_, {}, first_window_capacity))
    return std::unexpected(allocation_failed());
  return resampler;
}

StreamingResampler::StreamingResampler(std::uint32_t input_rate, std::uint32_t output_rate, Deadline deadline,
                                       std::uint64_t cap, NowFn now)
    : input_rate_(input_rate),
      output_rate_(output_rate),
      ratio_(static_cast<double>(input_rate) / static_cast<double>(output_rate)),
      cutoff_(output_rate < input_rate ? static_cast<double>(output_rate) / static_cast<double>(input_rate)
                                       : 1.0),
      deadline_(deadline),
      cap_(cap),
      now_(now) {}

StreamingResampler::StreamingResampler(StreamingResampler&& other) noexcept { *this = std::move(other); }

StreamingResampler& StreamingResampler::operator=(StreamingResampler&& other) noexcept {
  if (this == &other) return *this;
  wipe();
  input_rate_ = other.input_rate_;
  output_rate_ = other.output_rate_;
  ratio_ = other.ratio_;
  cutoff_ = other.cutoff_;
  deadline_ = other.deadline_;
  cap_ = other.cap_;
  now_ = other.now_;
  window_ = std::move(other.window_);
  head_ = std::exchange(other.head_, 0);
  window_start_ = std::exchange(other.window_start_, 0);
  input_count_ = std::exchange(other.input_count_, 0);
  output_ = std::move(other.output_);
  failure_ = std::move(other.failure_);
  other.window_.clear();
  other.output_.clear();
  return *this;
}

StreamingResampler::~StreamingResampler() { wipe(); }

void StreamingResampler::wipe() noexcept {
  wipe_samples(window_);
  wipe_samples(output_);
  head_ = 0;
}

std::unexpected<IoError> StreamingResampler::fail(IoError error) {
  wipe();
  failure_ = error;
  return std::unexpected(std::move(error));
}

std::expected<void, IoError> StreamingResampler::push(float sample) { return push_checked(sample, std::nullopt); }

std::expected<void, IoError> StreamingResampler::push_for_diarization(float sample,
                                                                      const std::atomic<bool>& cancel,
                                                                      Deadline diarization_deadline) {
  return push_checked(sample, DiarizationCheck{&cancel, diarization_deadline});
}

std::expected<void, IoError> StreamingResampler::push_checked(float sample,
                                                              std::optional<DiarizationCheck> diarization) {
  if (failure_) return std::unexpected(*failure_);
  // The clock is read once per 4096 samples, not per sample.
  if (input_count_ % checkpoint_interval == 0) {
    const Deadline now = now_();
    if (now >= deadline_) return fail(deadline_exceeded());
    if (diarization &&
        (diarization->cancel->load(std::memory_order_acquire) || now >= diarization->deadline))
      return fail(IoError(IoErrorKind::TimedOut, "diarization deadline exceeded"));
  }
  if (input_count_ == UINT64_MAX) return fail(budget_error("decoded audio sample count overflowed"));
  ++input_count_;
  if (input_count_ > static_cast<std::uint64_t>(input_rate_) * max_input_seconds)
    return fail(budget_error("decoded audio exceeds the resource budget"));
  if (auto taken = take_sample(sample); !taken) return fail(taken.error());
  return {};
}

std::expected<void, IoError> StreamingResampler::take_sample(float sample) {
  if (input_rate_ == output_rate_) return append_output(sample);
  if (auto kept = append_window(sample); !kept) return kept;
  return drain(false);
}

std::expected<std::vector<float>, IoError> StreamingResampler::finish() && {
  if (failure_) return std::unexpected(*failure_);
  if (auto in_time = check_deadline(deadline_, now_); !in_time) return fail(in_time.error());
  if (input_rate_ != output_rate_)
    if (auto drained = drain(true); !drained) return fail(drained.error());
  std::vector<float> out = std::move(output_);
  output_.clear();
  wipe();
  return out;
}

std::expected<void, IoError> StreamingResampler::drain(bool final_mode) {
  std::uint64_t total = UINT64_MAX;
  if (final_mode) {
    const unsigned __int128 product = static_cast<unsigned __int128>(input_count_) * output_rate_;
    const unsigned __int128 expected = product / input_rate_;
    if (expected > UINT64_MAX) return std::unexpected(budget_error("resampled audio length overflowed"));
    total = static_cast<std::uint64_t>(expected);
    if (total > cap_) return std::unexpected(output_budget_exceeded());
  }
  for (std::uint64_t n = output_.size(); n < total; n = output_.size()) {
    // Streaming mode waits until every tap of the next output has been pushed.
    if (!final_mode && centre_floor(ratio_, n) + taps_after >= static_cast<std::int64_t>(input_count_)) break;
    if (n % checkpoint_interval == 0)
      if (auto in_time = check_deadline(deadline_, now_); !in_time) return in_time;
    if (auto made = produce(n); !made) return made;
  }
  return {};
}

std::expected<void, IoError> StreamingResampler::produce(std::uint64_t n) {
  const double centre = ratio_ * static_cast<double>(n);
  const std::int64_t base = centre_floor(ratio_, n);
  const auto pushed = static_cast<std::int64_t>(input_count_);
  double weight_sum = 0.0;
  double weighted = 0.0;
  for (std::int64_t k = std::max<std::int64_t>(base - taps_before, 0); k <= base + taps_after && k < pushed; ++k) {
    if (k < static_cast<std::int64_t>(window_start_))
      return std::unexpected(budget_error("streaming resampler source window underflowed"));
    const double weight = tap_weight(centre - static_cast<double>(k), cutoff_);
    weight_sum += weight;
    weighted += weight * window_[head_ + static_cast<std::size_t>(k - static_cast<std::int64_t>(window_start_))];
  }
  const float value = std::fabs(weight_sum) <= tiny ? 0.0f : static_cast<float>(weighted / weight_sum);
  if (auto kept = append_output(value); !kept) return kept;
  const std::int64_t next_first = centre_floor(ratio_, n + 1) - taps_before;
  drop_window_below(static_cast<std::uint64_t>(std::max<std::int64_t>(next_first, 0)));
  return {};
}

std::expected<void, IoError> StreamingResampler::append_output(float value) {
  if (output_.size() >= cap_) return std::unexpected(output_budget_exceeded());
  if (output_.size() == output_.capacity()) {
    const std::uint64_t len = output_.size();
    const std::uint64_t growth = std::max<std::uint64_t>(std::min<std::uint64_t>(cap_ - len, output_growth_step), len);
    if (!move_to_new_allocation(output_, output_, static_cast<std::size_t>(len + growth)))
      return std::unexpected(allocation_failed());
  }
  output_.push_back(value);
  return {};
}

std::expected<void, IoError> StreamingResampler::append_window(float sample) {
  if (window_.size() == window_.capacity()) {
    // Compact in place while at most half the buffer is live, else double it: either
    // way each sample is moved a bounded number of times.
    const std::size_t live = window_.size() - head_;
    const std::size_t capacity = std::max(window_.capacity(), first_window_capacity);
    const std::size_t wanted = live * 2 > capacity ? capacity * 2 : capacity;
    const std::span<const float> kept(window_.data() + head_, live);
    if (wanted == window_.capacity() && window_.capacity() > 0) {
      std::copy(kept.begin(), kept.end(), window_.begin());
      OPENSSL_cleanse(window_.data() + live, (window_.size() - live) * sizeof(float));
      window_.resize(live);
    } else if (!move_to_new_allocation(window_, kept, wanted)) {
      return std::unexpected(allocation_failed());
    }
    head_ = 0;
  }
  window_.push_back(sample);
  return {};
}

void StreamingResampler::drop_window_below(std::uint64_t index) {
  if (index <= window_start_) return;
  const std::size_t live = window_.size() - head_;
  const auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(index - window_start_, live));
  // Samples past the live end are not yet pushed; later pushes start at window_start_ + live.
  OPENSSL_cleanse(window_.data() + head_, dropped * sizeof(float));
  head_ += dropped;
  window_start_ += dropped;
  if (head_ == window_.size()) {
    window_.clear();
    head_ = 0;
  }
}

}  // namespace orvane::storage::audio_budget
