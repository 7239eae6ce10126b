// Raw mixed PCM wrapped as a canonical WAV inside sealed audio, so the transcriber and
// the diarizer, which read WAV, can take private audio without a clear copy on disk.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"

namespace orvane::storage {

namespace {

constexpr std::size_t copy_chunk = 32'768;
constexpr std::uint64_t wav_budget = std::uint64_t{1} << 31;

void put_u16(std::array<std::byte, 44>& header, std::size_t at, std::uint16_t value) {
  for (std::size_t i = 0; i < 2; ++i) header[at + i] = static_cast<std::byte>((value >> (8 * i)) & 0xff);
}

void put_u32(std::array<std::byte, 44>& header, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) header[at + i] = static_cast<std::byte>((value >> (8 * i)) & 0xff);
}

void put_tag(std::array<std::byte, 44>& header, std::size_t at, const char (&tag)[5]) {
  std::memcpy(header.data() + at, tag, 4);
}

// The decrypted chunk must not outlive the copy, whichever way it ends.
struct WipedChunk {
  std::vector<std::byte> bytes = std::vector<std::byte>(copy_chunk);
  ~WipedChunk() { std::fill(bytes.begin(), bytes.end(), std::byte{0}); }
};

std::expected<void, IoError> copy_into_private_wav(const PrivateAudio& source, PrivateAudio& wav,
                                                  const std::array<std::byte, 44>& header, std::uint64_t length) {
  {
    auto writer = wav.writer_lease();
    if (!writer) return std::unexpected(writer.error());
    if (auto w = writer->write(header); !w) return std::unexpected(w.error());
    auto opened = open_private_audio(source.path());
    if (!opened) return std::unexpected(opened.error());
    auto* reader = std::get_if<sealed_audio::SealedAudioReader>(&*opened);
    if (!reader) return std::unexpected(IoError(IoErrorKind::NotFound, "private audio capability is not registered"));
    // The header was written for `length` bytes; a source that began another generation
    // meanwhile would make the WAV lie about its data.
    if (reader->end() != length)
      return std::unexpected(IoError(IoErrorKind::InvalidData, "mixed PCM changed while it was wrapped"));
    WipedChunk chunk;
    for (;;) {
      auto n = reader->read(chunk.bytes);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      if (auto w = writer->write(std::span<const std::byte>(chunk.bytes.data(), *n)); !w)
        return std::unexpected(w.error());
    }
  }
  return wav.seal();
}

}  // namespace

std::expected<void, IoError> check_pcm_for_wav(std::uint64_t length, std::uint32_t sample_rate) {
  if (sample_rate == 0) return std::unexpected(IoError(IoErrorKind::InvalidInput, "WAV sample rate must be non-zero"));
  if (length == 0) return std::unexpected(IoError(IoErrorKind::InvalidData, "mixed PCM output is empty"));
  if (length % 2 != 0)
    return std::unexpected(IoError(IoErrorKind::InvalidData, "mixed PCM length is not aligned to a complete sample"));
  if (length >= (std::uint64_t{1} << 32))
    return std::unexpected(IoError(IoErrorKind::InvalidData, "mixed PCM is too large for a canonical WAV container"));
  if (length + 44 > wav_budget)
    return std::unexpected(
        IoError(IoErrorKind::InvalidData, "mixed PCM plus its WAV header exceeds the private-audio budget"));
  if (sample_rate >= (std::uint32_t{1} << 31))
    return std::unexpected(IoError(IoErrorKind::Other, "WAV byte rate overflowed"));
  return {};
}

std::array<std::byte, 44> wav_header(std::uint32_t pcm_bytes, std::uint32_t sample_rate) {
  std::array<std::byte, 44> header{};
  put_tag(header, 0, "RIFF");
  put_u32(header, 4, pcm_bytes + 36);
  put_tag(header, 8, "WAVE");
  put_tag(header, 12, "fmt ");
  put_u32(header, 16, 16);
  put_u16(header, 20, 1);  // integer PCM
  put_u16(header, 22, 1);  // one channel
  put_u32(header, 24, sample_rate);
  put_u32(header, 28, sample_rate * 2);
  put_u16(header, 32, 2);
  put_u16(header, 34, 16);
  put_tag(header, 36, "data");
  put_u32(header, 40, pcm_bytes);
  return header;
}

std::expected<PrivateAudio, IoError> wrap_private_pcm_as_wav(const PrivateAudio& source, std::uint32_t sample_rate) {
  if (sample_rate == 0) return std::unexpected(IoError(IoErrorKind::InvalidInput, "WAV sample rate must be non-zero"));
  auto length = resolve_private_audio(source.path());
  if (!length) return std::unexpected(length.error());
  if (auto fits = check_pcm_for_wav(*length, sample_rate); !fits) return std::unexpected(fits.error());
  const auto header = wav_header(static_cast<std::uint32_t>(*length), sample_rate);
  auto wav = register_private_audio("orvane-private-wav-", ".wav");
  if (!wav) return std::unexpected(wav.error());
  if (auto filled = copy_into_private_wav(source, *wav, header, *length); !filled) {
    (void)reset_private_audio_destination(*wav);
    return std::unexpected(filled.error());
  }
  return std::move(*wav);
}

}  // namespace orvane::storage
