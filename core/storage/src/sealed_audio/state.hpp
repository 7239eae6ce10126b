// The state behind one sealed audio store, its lock, and the chunk operations the
// store and its leases share. Every operation runs under the one state lock.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/platform/user.hpp"
#include "orvane/storage/sealed_audio.hpp"

namespace orvane::storage::sealed_audio {

inline constexpr std::size_t chunk_plaintext = 32'768;
inline constexpr std::size_t tag_size = 16;
inline constexpr std::size_t chunk_block = chunk_plaintext + tag_size;
inline constexpr std::uint64_t plaintext_budget = 2'147'483'648;  // 2 GiB per generation
inline constexpr std::uint64_t max_readers = 8;

using Key = std::array<unsigned char, 32>;
using NoncePrefix = std::array<unsigned char, 4>;
using ObjectId = std::array<unsigned char, 16>;

// The operating-system calls a store makes, replaceable so tests can provoke the
// failures a healthy machine never shows.
struct Hooks {
  std::function<bool(std::span<std::byte>)> fill_random = &platform::fill_random;
  std::function<ssize_t(int, const void*, std::size_t, off_t)> pwrite = &::pwrite;
  std::function<ssize_t(int, void*, std::size_t, off_t)> pread = &::pread;
  // O_TMPFILE first; off, the store takes the named-then-unlinked fallback at once.
  bool anonymous_open = true;
};

// Key, nonce prefix and object id of one generation, drawn in that order.
struct Secrets {
  Key key{};
  NoncePrefix nonce_prefix{};
  ObjectId object_id{};
  Secrets() = default;
  Secrets(const Secrets&) = delete;
  Secrets& operator=(const Secrets&) = delete;
  ~Secrets();
};

std::expected<void, IoError> draw_secrets(const Hooks& hooks, Secrets& out);

class State {
 public:
  State(int backing, Hooks hooks);
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // Wipes the key and the plaintext and empties the backing before closing it.
  ~State();

  // Encrypts and writes the buffered plaintext as chunk (length - buffered) / 32,768.
  std::expected<void, IoError> encrypt_pending_chunk();
  // Reads and authenticates chunk `index` and leaves its plaintext in scratch.
  std::expected<void, IoError> open_chunk(std::uint64_t index);
  // The backing holds exactly ceil(length / 32,768) whole chunks.
  std::expected<void, IoError> check_backing_size() const;
  // Still a regular file with no name and no group or other permissions.
  std::expected<void, IoError> check_backing_identity() const;
  void adopt(Secrets& secrets);
  void wipe_pending() noexcept;
  void wipe_scratch() noexcept;

  std::mutex mutex;
  bool lock_poisoned = false;

  std::vector<unsigned char> pending = std::vector<unsigned char>(chunk_plaintext);
  std::size_t buffered = 0;
  Key key{};
  ObjectId object_id{};
  std::uint64_t generation = 1;
  std::uint64_t length = 0;
  std::uint64_t readers = 0;
  int backing = -1;
  NoncePrefix nonce_prefix{};
  bool sealed = false;
  bool poisoned = false;
  bool writer_taken = false;
  bool writer_active = false;

  // One chunk block for whichever operation holds the lock.
  std::vector<unsigned char> scratch = std::vector<unsigned char>(chunk_block);
  Hooks hooks;

 private:
  std::expected<void, IoError> write_block(std::uint64_t index);
  std::expected<void, IoError> read_block(std::uint64_t index);
};

// Holds the state lock. An exception escaping while it is held poisons the lock for
// good: the state may be half-changed, so nothing may trust it again.
class Locked {
 public:
  explicit Locked(State& state);
  Locked(Locked&& other) noexcept;
  Locked& operator=(Locked&&) = delete;
  ~Locked();
  State* operator->() const { return state_; }
  State& operator*() const { return *state_; }

 private:
  State* state_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

// "private audio lock poisoned" once an earlier holder failed abnormally.
std::expected<Locked, IoError> lock_state(State& state);

// Creates a store over an anonymous file in `dir`.
std::expected<std::shared_ptr<State>, IoError> create_state(const std::filesystem::path& dir, Hooks hooks);

// Retries ftruncate while interrupted.
std::expected<void, IoError> truncate_backing(int fd, off_t size);

// Ways in for the store's own code and for tests.
struct StateAccess {
  static std::expected<SealedAudio, IoError> create_in(const std::filesystem::path& dir, Hooks hooks);
  static State& state(const SealedAudio& store) { return *store.state_; }
  static std::span<const std::byte> cache(const SealedAudioReader& reader) { return reader.cache_; }
};

}  // namespace orvane::storage::sealed_audio
