#include "orvane/storage/sealed_audio/authorized_audio.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"

namespace orvane::storage {

TranscribeError authorized_input_rejected(std::string_view reason) {
  return TranscribeError::UnsupportedFormat{fmt::format("authorized process input rejected: {}", reason)};
}

std::expected<AuthorizedAudio, OrvaneError> authorized_audio_from_registration(PrivateAudio registration) {
  if (auto backing = private_audio_backing(registration); !backing) return std::unexpected(OrvaneError(backing.error()));
  auto length = resolve_private_audio(registration.path());
  if (!length) return std::unexpected(OrvaneError(length.error()));
  if (*length == 0)
    return std::unexpected(OrvaneError(authorized_input_rejected("retained internal audio capability is empty")));
  std::string path = registration.path();
  return AuthorizedAudio{std::move(registration), std::move(path), "wav", *length};
}

std::string SealedAudioError::text() const {
  if (const auto* io = std::get_if<Io>(&value)) return io->error.text();
  return authorized_input_rejected("retained audio capability is empty").text();
}

const IoError* SealedAudioError::cause() const {
  const auto* io = std::get_if<Io>(&value);
  return io ? &io->error : nullptr;
}

std::expected<std::uint64_t, SealedAudioError> revalidate_authorized_audio(const AuthorizedAudio& audio) {
  if (auto backing = private_audio_backing(audio.audio); !backing) return std::unexpected(std::move(backing.error()));
  auto length = resolve_private_audio(audio.path);
  if (!length) return std::unexpected(std::move(length.error()));
  if (*length == 0) return std::unexpected(SealedAudioError::EmptyCapability{});
  return *length;
}

}  // namespace orvane::storage
