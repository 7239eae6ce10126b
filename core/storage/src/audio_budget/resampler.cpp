// The bounded streaming resampler: samples gather in one fixed block that libsoxr
// converts when it fills, so the work is done by the library at its own speed while the
// budgets, the checkpoints and the wiping stay ours.
#include <openssl/crypto.h>
#include <soxr.h>

#include <algorithm>
#include <new>
#include <utility>

#include "audio_budget/errors.hpp"
#include "orvane/storage/audio_budget.hpp"

namespace orvane::storage::audio_budget {

namespace {

constexpr std::uint64_t checkpoint_interval = 4096;
constexpr std::size_t block_samples = resampler_block_samples;
static_assert(block_samples % checkpoint_interval == 0);
constexpr std::size_t output_growth_step = 16'384;
// Flushing ends once libsoxr has nothing more; this bounds a library that kept answering.
constexpr int max_flush_rounds = 1'000;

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

// The length of the whole conversion, as the callers have always received it.
std::expected<std::uint64_t, IoError> expected_total(std::uint64_t inputs, std::uint32_t in_rate,
                                                     std::uint32_t out_rate) {
  const unsigned __int128 total = static_cast<unsigned __int128>(inputs) * out_rate / in_rate;
  if (total > UINT64_MAX) return std::unexpected(budget_error("resampled audio length overflowed"));
  return static_cast<std::uint64_t>(total);
}

}  // namespace

std::expected<StreamingResampler, IoError> StreamingResampler::create(std::uint32_t input_rate,
                                                                      std::uint32_t output_rate, Deadline deadline,
                                                                      std::uint64_t requested_cap, NowFn now) {
  for (std::uint32_t rate : {input_rate, output_rate}) {
    if (auto in_time = check_deadline(deadline, now); !in_time) return std::unexpected(in_time.error());
    if (rate < 1 || rate > max_sample_rate) return std::unexpected(dimensions_exceeded());
  }
  StreamingResampler resampler(input_rate, output_rate, deadline, std::min(requested_cap, max_output_samples), now);
  if (input_rate == output_rate) return resampler;
  // The most samples whose exact output, floor(n * out / in), stays within the cap.
  const unsigned __int128 most = ((static_cast<unsigned __int128>(resampler.cap_) + 1) * input_rate - 1) / output_rate;
  resampler.max_inputs_ = most > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(most);
  // High quality, linear phase, on this thread only: a decode never spreads over the
  // machine's cores behind the caller's back.
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  resampler.soxr_ = soxr_create(input_rate, output_rate, 1, &error, &io, &quality, &runtime);
  if (error != nullptr || resampler.soxr_ == nullptr) return std::unexpected(allocation_failed());
  const auto converted =
      static_cast<std::size_t>(static_cast<std::uint64_t>(block_samples) * output_rate / input_rate + 1024);
  if (!move_to_new_allocation(resampler.pending_, {}, block_samples) ||
      !move_to_new_allocation(resampler.converted_, {}, converted))
    return std::unexpected(allocation_failed());
  resampler.converted_.resize(converted);
  return resampler;
}

StreamingResampler::StreamingResampler(std::uint32_t input_rate, std::uint32_t output_rate, Deadline deadline,
                                       std::uint64_t cap, NowFn now)
    : input_rate_(input_rate), output_rate_(output_rate), deadline_(deadline), cap_(cap), now_(now) {}

StreamingResampler::StreamingResampler(StreamingResampler&& other) noexcept { *this = std::move(other); }

StreamingResampler& StreamingResampler::operator=(StreamingResampler&& other) noexcept {
  if (this == &other) return *this;
  release();
  input_rate_ = other.input_rate_;
  output_rate_ = other.output_rate_;
  deadline_ = other.deadline_;
  cap_ = other.cap_;
  now_ = other.now_;
  soxr_ = std::exchange(other.soxr_, nullptr);
  pending_ = std::move(other.pending_);
  converted_ = std::move(other.converted_);
  input_count_ = std::exchange(other.input_count_, 0);
  max_inputs_ = other.max_inputs_;
  output_ = std::move(other.output_);
  failure_ = std::move(other.failure_);
  other.pending_.clear();
  other.converted_.clear();
  other.output_.clear();
  return *this;
}

StreamingResampler::~StreamingResampler() { release(); }

// libsoxr frees its own buffers; ours are overwritten first.
void StreamingResampler::release() noexcept {
  wipe();
  if (soxr_ != nullptr) soxr_delete(soxr_);
  soxr_ = nullptr;
}

void StreamingResampler::wipe() noexcept {
  wipe_samples(pending_);
  wipe_samples(converted_);
  wipe_samples(output_);
}

std::unexpected<IoError> StreamingResampler::fail(IoError error) {
  release();
  failure_ = error;
  return std::unexpected(std::move(error));
}

std::expected<void, IoError> StreamingResampler::push(float sample) { return push_checked(sample, std::nullopt); }

std::expected<void, IoError> StreamingResampler::push_for_diarization(float sample, const std::atomic<bool>& cancel,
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
    if (diarization && (diarization->cancel->load(std::memory_order_acquire) || now >= diarization->deadline))
      return fail(IoError(IoErrorKind::TimedOut, "diarization deadline exceeded"));
  }
  if (input_count_ == UINT64_MAX) return fail(budget_error("decoded audio sample count overflowed"));
  ++input_count_;
  if (input_count_ > static_cast<std::uint64_t>(input_rate_) * max_input_seconds)
    return fail(budget_error("decoded audio exceeds the resource budget"));
  if (soxr_ == nullptr) {
    if (auto kept = append_output({&sample, 1}); !kept) return fail(kept.error());
    return {};
  }
  // The output the samples so far will make, checked now rather than once libsoxr's
  // delay lets it out.
  if (input_count_ > max_inputs_) return fail(output_budget_exceeded());
  pending_.push_back(sample);
  if (pending_.size() == block_samples)
    if (auto converted = convert(false); !converted) return fail(converted.error());
  return {};
}

std::expected<std::vector<float>, IoError> StreamingResampler::finish() && {
  if (failure_) return std::unexpected(*failure_);
  if (auto in_time = check_deadline(deadline_, now_); !in_time) return fail(in_time.error());
  if (soxr_ != nullptr) {
    auto total = expected_total(input_count_, input_rate_, output_rate_);
    if (!total) return fail(total.error());
    if (*total > cap_) return fail(output_budget_exceeded());
    if (auto converted = convert(true); !converted) return fail(converted.error());
    // libsoxr may end a sample short of or past the exact length; the tail is cut or
    // padded with silence so every caller sees the length it always has.
    if (output_.size() > *total) {
      OPENSSL_cleanse(output_.data() + *total, (output_.size() - *total) * sizeof(float));
      output_.resize(static_cast<std::size_t>(*total));
    }
    while (output_.size() < *total) {
      const float silence = 0.0f;
      if (auto kept = append_output({&silence, 1}); !kept) return fail(kept.error());
    }
  }
  std::vector<float> out = std::move(output_);
  output_.clear();
  release();
  return out;
}

// Hands the pending block to libsoxr and keeps what it gives back; the final block also
// flushes what the filter still holds.
std::expected<void, IoError> StreamingResampler::convert(bool final_block) {
  const float* in = pending_.data();
  std::size_t left = pending_.size();
  while (left > 0) {
    if (auto in_time = check_deadline(deadline_, now_); !in_time) return in_time;
    std::size_t used = 0, made = 0;
    if (soxr_process(soxr_, in, left, &used, converted_.data(), converted_.size(), &made) != nullptr)
      return std::unexpected(allocation_failed());
    if (auto kept = append_output({converted_.data(), made}); !kept) return kept;
    in += used;
    left -= used;
  }
  OPENSSL_cleanse(pending_.data(), pending_.size() * sizeof(float));
  pending_.clear();
  for (int round = 0; final_block && round < max_flush_rounds; ++round) {
    std::size_t made = 0;
    if (soxr_process(soxr_, nullptr, 0, nullptr, converted_.data(), converted_.size(), &made) != nullptr)
      return std::unexpected(allocation_failed());
    if (made == 0) break;
    if (auto kept = append_output({converted_.data(), made}); !kept) return kept;
  }
  OPENSSL_cleanse(converted_.data(), converted_.size() * sizeof(float));
  return {};
}

std::expected<void, IoError> StreamingResampler::append_output(std::span<const float> values) {
  // Pushes keep the exact length within the cap; libsoxr's flush may run a block past it
  // before finish cuts the tail.
  const std::uint64_t slack = soxr_ != nullptr ? converted_.size() : 0;
  if (output_.size() + values.size() > cap_ + slack) return std::unexpected(output_budget_exceeded());
  if (output_.size() + values.size() > output_.capacity()) {
    const std::uint64_t len = output_.size();
    const std::uint64_t growth = std::max<std::uint64_t>(
        {std::min<std::uint64_t>(cap_ > len ? cap_ - len : 0, output_growth_step), len, values.size()});
    if (!move_to_new_allocation(output_, output_, static_cast<std::size_t>(len + growth)))
      return std::unexpected(allocation_failed());
  }
  output_.insert(output_.end(), values.begin(), values.end());
  return {};
}

}  // namespace orvane::storage::audio_budget
