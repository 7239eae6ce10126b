// A WAV stream from a file on disk or from a private-audio capability, read forward
// through transcription's streaming reader.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "orvane/base/util/files.hpp"
#include "orvane/storage/sealed_audio.hpp"

#include "orvane/transcribe/wav_reader.hpp"

namespace orvane::speakers::diarize {

struct WavSource {
  base::util::UniqueFd fd;
  std::optional<storage::sealed_audio::SealedAudioReader> sealed;
  std::unique_ptr<transcribe::wav::Reader> reader;
  bool is_private() const { return sealed.has_value(); }
};

// The registry's error text for a refused capability, the system's for a file that
// does not open. The header is not read yet.
std::expected<std::unique_ptr<WavSource>, std::string> open_wav_source(const std::filesystem::path& path);

}  // namespace orvane::speakers::diarize
