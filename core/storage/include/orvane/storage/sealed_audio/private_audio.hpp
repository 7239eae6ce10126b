// The private-audio registry: sealed audio (encrypted, in an anonymous owner-only
// file) registered under a random capability path below "/orvane-private-audio", a
// path no file system resolves, so stages that pass audio around as paths can pass
// private audio too. A path below that directory is always a capability: it resolves
// through this registry or is refused; it is never opened as a file.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/base/io_error.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/storage/sealed_audio.hpp"

namespace orvane::storage {

inline constexpr std::string_view capability_root = "orvane-private-audio";

// Whether `path`'s leading components are "/" and "orvane-private-audio".
bool is_capability_path(const std::filesystem::path& path);

// The owner of one registered sealed audio. Dropping it gives up the audio, then
// retires the capability; leases taken earlier keep the audio readable.
class PrivateAudio {
 public:
  PrivateAudio(std::string path, std::shared_ptr<sealed_audio::SealedAudio> audio);
  ~PrivateAudio();
  PrivateAudio(PrivateAudio&& other) noexcept;
  PrivateAudio& operator=(PrivateAudio&&) = delete;
  PrivateAudio(const PrivateAudio&) = delete;
  PrivateAudio& operator=(const PrivateAudio&) = delete;

  const std::string& path() const { return path_; }
  sealed_audio::SealedAudio& audio() { return *audio_; }
  const sealed_audio::SealedAudio& audio() const { return *audio_; }

  // Seals the generation, then checks the registry still maps this path to it.
  std::expected<void, IoError> seal();
  // A reader over the decrypted audio, through the registry.
  std::expected<sealed_audio::SealedAudioReader, IoError> open_reader() const;
  // A fresh generation and its writer.
  std::expected<sealed_audio::SealedAudioWriter, IoError> writer_lease();
  // Empties the audio; when that fails the capability is retired at once.
  std::expected<void, IoError> reset_or_retire();

 private:
  std::string path_;
  std::shared_ptr<sealed_audio::SealedAudio> audio_;
  bool registered_ = true;
};

// A fresh capability "/orvane-private-audio/<32 hex>.<suffix without leading dots>"
// over new sealed audio in the temporary directory. The prefix is not part of it.
std::expected<PrivateAudio, IoError> register_private_audio(std::string_view prefix, std::string_view suffix);

// The byte length behind a path: a capability's plaintext written so far (sealed or
// not), else the size of the ordinary file (symbolic links followed).
std::expected<std::uint64_t, IoError> resolve_private_audio(const std::filesystem::path& path);

// The handle's backing is intact and the registry still maps its path to that very
// sealed audio.
std::expected<void, IoError> private_audio_backing(const PrivateAudio& handle);

// The path is no capability: the caller opens it as an ordinary file.
struct NotPrivate {};
using OpenedAudio = std::variant<sealed_audio::SealedAudioReader, NotPrivate>;
std::expected<OpenedAudio, IoError> open_private_audio(const std::filesystem::path& path);

void unregister_private_audio(const std::filesystem::path& path);

// Whether sealed private audio works on this machine (a trial registration).
bool private_audio_processing_available();

// "private-audio" for a capability, else the path (invalid UTF-8 replaced).
std::string audio_log_label(const std::filesystem::path& path);

// Runs the child with its stdout streamed into a fresh generation of `destination`,
// sealed on exit 0; on any failure the destination is left empty. A non-zero exit
// comes back as the completion record; a timeout is a TimedOut error.
std::expected<storage::bounded_child::BoundedOutput, storage::bounded_child::ChildError> run_private_audio_child(
    storage::bounded_child::BoundedCommand command, std::unique_ptr<storage::bounded_child::ByteSource> stdin_source,
    PrivateAudio& destination, std::uint64_t stdout_budget, std::chrono::nanoseconds wall_clock);

// Begins an empty generation on the destination; when that fails the capability is
// retired, so nothing partial can ever be read through it.
std::expected<void, IoError> reset_private_audio_destination(PrivateAudio& destination);

// Why raw PCM of `length` bytes at `sample_rate` cannot become a canonical WAV, checked
// before any audio moves.
std::expected<void, IoError> check_pcm_for_wav(std::uint64_t length, std::uint32_t sample_rate);

// The canonical 44-byte header of 16-bit mono PCM.
std::array<std::byte, 44> wav_header(std::uint32_t pcm_bytes, std::uint32_t sample_rate);

// Raw 16-bit mono little-endian PCM held in `source`, copied behind a canonical header
// into a new sealed ".wav" capability. A failed copy leaves no capability behind.
std::expected<PrivateAudio, IoError> wrap_private_pcm_as_wav(const PrivateAudio& source, std::uint32_t sample_rate);

struct ParakeetCapability {
  bool compiled = false;
  bool platform_supported = true;
  bool private_transport = false;
  bool private_storage = false;
};
ParakeetCapability parakeet_capability(bool compiled);

}  // namespace orvane::storage
