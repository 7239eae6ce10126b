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

std::expected<std::uint64_t, std::string> revalidate_authorized_audio(const AuthorizedAudio& audio) {
  if (auto backing = private_audio_backing(audio.audio); !backing) return std::unexpected(backing.error().text());
  auto length = resolve_private_audio(audio.path);
  if (!length) return std::unexpected(length.error().text());
  if (*length == 0) return std::unexpected(authorized_input_rejected("retained audio capability is empty").text());
  return *length;
}

}  // namespace orvane::storage
