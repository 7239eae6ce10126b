#include "wav_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "orvane/storage/sealed_audio/private_audio.hpp"

namespace orvane::speakers::diarize {

std::expected<std::unique_ptr<WavSource>, std::string> open_wav_source(const std::filesystem::path& path) {
  auto opened = storage::open_private_audio(path);
  if (!opened) return std::unexpected(opened.error().text());
  auto source = std::make_unique<WavSource>();
  WavSource* s = source.get();
  if (auto* sealed = std::get_if<storage::sealed_audio::SealedAudioReader>(&*opened)) {
    s->sealed.emplace(std::move(*sealed));
    s->reader = std::make_unique<transcribe::wav::Reader>([s](std::span<std::byte> out) { return s->sealed->read(out); });
    return source;
  }
  s->fd = base::util::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (s->fd.get() < 0) return std::unexpected(IoError::last_os_error().text());
  s->reader = std::make_unique<transcribe::wav::Reader>([s](std::span<std::byte> out) -> std::expected<std::size_t, IoError> {
    for (;;) {
      const ssize_t n = ::read(s->fd.get(), out.data(), out.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(IoError::last_os_error());
    }
  });
  return source;
}

}  // namespace orvane::speakers::diarize
