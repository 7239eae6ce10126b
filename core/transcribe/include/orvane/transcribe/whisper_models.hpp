// The Whisper models downloaded by name without a pinned size: each with the SHA-1
// whisper.cpp's model table publishes and the smallest size a complete file reaches,
// where they come from, and their install into a locked models folder through the one
// downloader. `pellum setup` and the desktop's model downloads share it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/base/io_error.hpp"
#include "orvane/transcribe/model_download.hpp"

namespace orvane::transcribe::speech_models {

struct WhisperModelFile {
  std::string_view name;
  std::uint64_t min_bytes = 0;
  std::string_view sha1;
};

// tiny, base, small, medium, large-v3.
std::span<const WhisperModelFile> standard_whisper_models();
const WhisperModelFile* find_whisper_model(std::string_view name);

// Where model files come from: ORVANE_MODEL_HUB_URL, else the public model hub; no
// trailing "/".
std::string model_hub_base();
// The hub's folders of Whisper models ("<hub>/ggerganov/whisper.cpp/resolve/main/") and
// of the voice-activity model, and one model's file there.
std::string whisper_folder_url(std::string_view hub);
std::string vad_folder_url(std::string_view hub);
std::string whisper_model_url(std::string_view hub, std::string_view name);

// What the caller hears on the way; every member may be unset.
struct WhisperFileSteps {
  DownloadLimits limits;
  Progress progress;
  // A file already there is shorter than the model (`size` bytes): it is removed.
  std::function<void(std::uint64_t size)> replacing_short;
  // The download starts.
  std::function<void(const std::string& url, const std::filesystem::path& destination)> fetching;
};

struct WhisperFileInstalled {
  std::filesystem::path path;
  std::uint64_t size = 0;
  bool already = false;  // a complete file was in place and kept
};

struct WhisperInstallError {
  struct Inspect {
    std::filesystem::path path;
    IoError error;
  };
  struct Remove {
    std::filesystem::path path;
    IoError error;
  };
  struct Download {
    DownloadError error;
  };
  // The whole body arrived, matched its digest, and is still too short to be the model:
  // it was removed.
  struct Short {
    std::uint64_t size = 0;
    std::uint64_t min_bytes = 0;
  };
  using Variant = std::variant<Inspect, Remove, Download, Short>;

  template <orvane::detail::AlternativeOf<Variant> A>
  WhisperInstallError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

// `ggml-<name>.bin` in the locked folder: a complete file is kept, a short one removed
// and fetched again; the new file is checked against its SHA-1 before it takes its
// name, then against the minimum size.
std::expected<WhisperFileInstalled, WhisperInstallError> install_whisper_file(const ModelsLock& lock,
                                                                              const WhisperModelFile& model,
                                                                              std::string_view hub,
                                                                              const WhisperFileSteps& steps = {});

}  // namespace orvane::transcribe::speech_models
