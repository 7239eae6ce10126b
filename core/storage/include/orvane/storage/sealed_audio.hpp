// Sealed private audio: a recording's bytes kept as authenticated ciphertext in an
// anonymous owner-only file while the pipeline, transcription and speaker
// identification hand them to one another inside one process. The key lives only in
// memory and changes with every generation, so ciphertext left behind by an ended
// generation or a dropped store cannot be read.
//
// A generation is written once through its single writer lease, sealed, then read
// through at most eight reader leases at a time; begin_generation starts over.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "orvane/base/io_error.hpp"

namespace orvane::storage::sealed_audio {

class State;
struct StateAccess;
class SealedAudioWriter;
class SealedAudioReader;

// A shared handle: copies, writers and readers all refer to the same store, which
// lives until the last of them is gone.
class SealedAudio {
 public:
  // Creates a store backed by an anonymous 0600 file in `dir`.
  static std::expected<SealedAudio, IoError> create_in(const std::filesystem::path& dir);

  // Discards the current generation (its ciphertext and key) and starts the next.
  // Refused while the writer or any reader lease is alive.
  std::expected<void, IoError> begin_generation();
  // The generation's one writer lease.
  std::expected<SealedAudioWriter, IoError> writer();
  // Encrypts the last partial chunk and makes the generation readable.
  std::expected<void, IoError> seal();
  // A reader lease from the start of the sealed generation; WouldBlock past eight.
  std::expected<SealedAudioReader, IoError> reader();
  // The backing must still be anonymous, owner-private and, once sealed, of the size
  // its plaintext length implies.
  std::expected<void, IoError> verify_backing() const;
  // Plaintext bytes written in the current generation so far, sealed or not.
  std::expected<std::uint64_t, IoError> plaintext_length() const;
  // The backing file's status, for bookkeeping.
  std::expected<struct stat, IoError> backing_metadata() const;

 private:
  friend struct StateAccess;
  explicit SealedAudio(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

class SealedAudioWriter {
 public:
  SealedAudioWriter(SealedAudioWriter&& other) noexcept = default;
  SealedAudioWriter& operator=(SealedAudioWriter&& other) noexcept;
  SealedAudioWriter(const SealedAudioWriter&) = delete;
  SealedAudioWriter& operator=(const SealedAudioWriter&) = delete;
  // Ends the lease; the partial last chunk waits for seal().
  ~SealedAudioWriter();

  // Appends plaintext; returns the number of bytes taken (all of them on success).
  std::expected<std::size_t, IoError> write(std::span<const std::byte> bytes);

 private:
  friend class SealedAudio;
  explicit SealedAudioWriter(std::shared_ptr<State> state);
  void release() noexcept;
  std::shared_ptr<State> state_;
};

class SealedAudioReader {
 public:
  SealedAudioReader(SealedAudioReader&& other) noexcept;
  SealedAudioReader& operator=(SealedAudioReader&& other) noexcept;
  SealedAudioReader(const SealedAudioReader&) = delete;
  SealedAudioReader& operator=(const SealedAudioReader&) = delete;
  // Ends the lease and wipes the decrypted chunk it holds.
  ~SealedAudioReader();

  // Copies plaintext from the reader's position; 0 at the end or for an empty buffer.
  std::expected<std::size_t, IoError> read(std::span<std::byte> out);
  std::uint64_t position() const { return position_; }
  // The plaintext length of the generation when the lease was taken.
  std::uint64_t end() const { return end_; }

 private:
  friend class SealedAudio;
  friend struct StateAccess;
  SealedAudioReader(std::shared_ptr<State> state, std::uint64_t end, std::vector<std::byte> cache);
  std::expected<void, IoError> load_chunk(std::uint64_t index);
  void release() noexcept;

  std::shared_ptr<State> state_;
  std::uint64_t position_ = 0;
  std::uint64_t end_ = 0;
  // One decrypted chunk, so a sequential reader decrypts each chunk once.
  std::optional<std::uint64_t> cached_index_;
  std::vector<std::byte> cache_;
  std::size_t cached_valid_ = 0;
};

}  // namespace orvane::storage::sealed_audio
