// Writer and reader leases of a sealed audio store.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "sealed_audio/state.hpp"

namespace orvane::storage::sealed_audio {

namespace {

IoError other(const char* message) { return IoError(IoErrorKind::Other, message); }

}  // namespace

SealedAudioWriter::SealedAudioWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}

SealedAudioWriter& SealedAudioWriter::operator=(SealedAudioWriter&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

SealedAudioWriter::~SealedAudioWriter() { release(); }

void SealedAudioWriter::release() noexcept {
  if (!state_) return;
  // A poisoned lock leaves the flag as it was: the store is unusable anyway.
  std::lock_guard lock(state_->mutex);
  if (!state_->lock_poisoned) state_->writer_active = false;
  state_.reset();
}

std::expected<std::size_t, IoError> SealedAudioWriter::write(std::span<const std::byte> bytes) {
  if (!state_) return std::unexpected(other("private audio writer is not active"));
  auto locked = lock_state(*state_);
  if (!locked) return std::unexpected(locked.error());
  State& s = **locked;
  if (s.sealed || s.poisoned || !s.writer_active) return std::unexpected(other("private audio writer is not active"));
  if (bytes.size() > plaintext_budget - s.length) {
    s.poisoned = true;
    return std::unexpected(other("private audio output resource budget exceeded"));
  }
  for (auto rest = bytes; !rest.empty();) {
    const std::size_t take = std::min(rest.size(), chunk_plaintext - s.buffered);
    std::memcpy(s.pending.data() + s.buffered, rest.data(), take);
    s.buffered += take;
    s.length += take;
    rest = rest.subspan(take);
    if (s.buffered == chunk_plaintext)
      if (auto encrypted = s.encrypt_pending_chunk(); !encrypted) return std::unexpected(encrypted.error());
  }
  return bytes.size();
}

SealedAudioReader::SealedAudioReader(std::shared_ptr<State> state, std::uint64_t end, std::vector<std::byte> cache)
    : state_(std::move(state)), end_(end), cache_(std::move(cache)) {}

SealedAudioReader::SealedAudioReader(SealedAudioReader&& other) noexcept
    : state_(std::move(other.state_)),
      position_(std::exchange(other.position_, 0)),
      end_(std::exchange(other.end_, 0)),
      cached_index_(std::exchange(other.cached_index_, std::nullopt)),
      cache_(std::move(other.cache_)),
      cached_valid_(std::exchange(other.cached_valid_, 0)) {}

SealedAudioReader& SealedAudioReader::operator=(SealedAudioReader&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    position_ = std::exchange(other.position_, 0);
    end_ = std::exchange(other.end_, 0);
    cached_index_ = std::exchange(other.cached_index_, std::nullopt);
    cache_ = std::move(other.cache_);
    cached_valid_ = std::exchange(other.cached_valid_, 0);
  }
  return *this;
}

SealedAudioReader::~SealedAudioReader() { release(); }

void SealedAudioReader::release() noexcept {
  OPENSSL_cleanse(cache_.data(), cache_.size());
  cache_.clear();
  cached_index_.reset();
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->lock_poisoned && state_->readers > 0) --state_->readers;
  }
  state_.reset();
}

std::expected<std::size_t, IoError> SealedAudioReader::read(std::span<std::byte> out) {
  std::size_t copied = 0;
  while (copied < out.size() && position_ < end_) {
    const std::uint64_t index = position_ / chunk_plaintext;
    if (cached_index_ != index)
      if (auto loaded = load_chunk(index); !loaded) return std::unexpected(loaded.error());
    const auto offset = static_cast<std::size_t>(position_ % chunk_plaintext);
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({out.size() - copied, cached_valid_ - offset, end_ - position_}));
    std::memcpy(out.data() + copied, cache_.data() + offset, n);
    copied += n;
    position_ += n;
  }
  return copied;
}

std::expected<void, IoError> SealedAudioReader::load_chunk(std::uint64_t index) {
  auto locked = lock_state(*state_);
  if (!locked) return std::unexpected(locked.error());
  State& s = **locked;
  if (!s.sealed || s.poisoned) return std::unexpected(other("private audio cannot be read before it is sealed"));
  if (auto sized = s.check_backing_size(); !sized) return sized;
  if (auto opened = s.open_chunk(index); !opened) return opened;
  OPENSSL_cleanse(cache_.data(), cache_.size());
  std::memcpy(cache_.data(), s.scratch.data(), chunk_plaintext);
  s.wipe_scratch();
  cached_index_ = index;
  cached_valid_ =
      static_cast<std::size_t>(std::min<std::uint64_t>(chunk_plaintext, s.length - index * chunk_plaintext));
  return {};
}

}  // namespace orvane::storage::sealed_audio
