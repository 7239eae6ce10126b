// Sealed private audio admitted for transcription or diarization: a registration whose
// backing and registry entry were checked and whose length is known not to be zero.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/storage/sealed_audio/audio_error.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"

namespace orvane::storage {

struct AuthorizedAudio {
  PrivateAudio audio;
  std::string path;              // the capability path
  std::string extension = "wav";
  std::uint64_t length = 0;      // bytes, never 0
};

// "unsupported audio format: authorized process input rejected: <reason>".
TranscribeError authorized_input_rejected(std::string_view reason);

// Checks the registration and takes ownership of it; on failure it is released, which
// retires its capability.
std::expected<AuthorizedAudio, OrvaneError> authorized_audio_from_registration(PrivateAudio registration);

// The name the one-shot pipeline's callers use for the same admission.
inline std::expected<AuthorizedAudio, OrvaneError> authorize_private_audio(PrivateAudio registration) {
  return authorized_audio_from_registration(std::move(registration));
}

// The registration still holds and its audio is not empty; the error's display text is
// what callers wrap ("authorized audio failed revalidation: {}").
std::expected<std::uint64_t, SealedAudioError> revalidate_authorized_audio(const AuthorizedAudio& audio);

}  // namespace orvane::storage
