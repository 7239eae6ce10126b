// Audio a trusted parent already authorized, handed over as an open descriptor with a
// proof (its exact length and format) instead of a path that could have changed since.
// The claim copies the bytes once, under a size and time budget, into sealed private
// audio and checks the file did not change meanwhile; later stages read only the copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"

namespace orvane::storage {

inline constexpr int authorized_input_descriptor = 3;
inline constexpr std::uint64_t authorized_input_byte_budget = 2'147'483'648ULL;
inline constexpr std::chrono::seconds authorized_input_copy_budget{120};

struct AuthorizedProcessAudioInput {
  PrivateAudio audio;
  std::string path;  // the capability path
  std::string format = "wav";

  // Takes ownership of `fd`, which is closed on every path. Refusals read
  // "authorized process input rejected: <reason>"; failed system calls keep their own
  // error number and text.
  static std::expected<AuthorizedProcessAudioInput, IoError> from_claimed_inherited_file(
      int fd, std::uint64_t claimed_bytes, std::string_view format);
};

// Trimmed, leading dots removed, ASCII lower case: ".WAV " -> "wav".
std::string normalized_input_format(std::string_view format);

}  // namespace orvane::storage
