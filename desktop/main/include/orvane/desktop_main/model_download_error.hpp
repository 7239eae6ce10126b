// Why a speech model download the settings page asked for did not finish: each text is
// the sentence the page and the "failed" event show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/transcribe/model_download.hpp"
#include "orvane/transcribe/model_file_error.hpp"
#include "orvane/transcribe/speech_models.hpp"
#include "orvane/transcribe/whisper_models.hpp"

namespace orvane::desktop_main::commands {

struct ModelDownloadError {
  struct UnsupportedModel { std::string name; };
  struct Busy {};  // another download holds the claim
  struct Pinned { transcribe::ModelFileError error; };
  struct FolderNotMade { IoError error; };
  struct Locked { transcribe::speech_models::DownloadError error; };
  // The download of the model `name` failed; a short body names the size received.
  struct Download { transcribe::speech_models::DownloadError error; std::string name; };
  struct Short { std::uint64_t size = 0; std::string name; };
  struct NotRemoved { std::filesystem::path path; IoError error; };
  struct Install { transcribe::speech_models::WhisperInstallError error; };
  struct Stopped { std::string why; };  // the exception's words
  using Variant = std::variant<UnsupportedModel, Busy, Pinned, FolderNotMade, Locked, Download, Short, NotRemoved,
                               Install, Stopped>;

  template <orvane::detail::AlternativeOf<Variant> A>
  ModelDownloadError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_main::commands
