// The Whisper models Pellum offers, the download record of a file with a pinned size
// and SHA-256, install and verification, and which model to use when the preferred
// one is missing.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/transcribe/model_file_error.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::transcribe::speech_models {

struct SpeechModelEntry {
  std::string_view id;
  std::string_view file_name;
  std::string_view label;
  std::string_view detail;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::string_view> sha256;
  bool live_capable = false;

  bool pinned() const { return size_bytes && sha256; }
};

extern const std::array<SpeechModelEntry, 4> SPEECH_MODELS;

// Where whisper.cpp's own download scripts fetch from.
inline constexpr std::string_view model_base_url = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";
inline constexpr std::string_view vad_base_url = "https://huggingface.co/ggml-org/whisper-vad/resolve/main/";

struct PinnedFile {
  std::string id;
  std::string file_name;
  std::string url;
  std::string sha256;
  std::uint64_t size_bytes = 0;

  // Unpinned ("{id} has no pinned size and checksum") for an unpinned row.
  static std::expected<PinnedFile, ModelFileError> of(const SpeechModelEntry& row,
                                                      std::string_view base_url = model_base_url);
};

PinnedFile silero_vad(std::string_view base_url = vad_base_url);

struct EffectiveModel {
  std::string requested;
  std::string effective;
  std::optional<std::string> fallback_reason;
};

// Only the large turbo model is ever replaced: by "small" when that is installed and
// the large file is not complete.
EffectiveModel effective_model(std::string_view requested, const std::filesystem::path& models_dir);

// True when the file has exactly the pinned size and SHA-256; false when absent or
// different; Unreadable when it cannot be examined.
std::expected<bool, ModelFileError> verify_pinned(const std::filesystem::path& path, const PinnedFile& file);

bool is_installed(const SpeechModelEntry& row, const std::filesystem::path& models_dir);

// (bytes written so far, total)
using Progress = std::function<void(std::uint64_t, std::uint64_t)>;

struct Installed {
  std::filesystem::path path;
  std::uint32_t attempt = 1;
};
struct AlreadyInstalled {
  std::filesystem::path path;
};
using InstallOutcome = std::variant<AlreadyInstalled, Installed>;

// Under the models directory's install lock: verify, else up to three downloads
// (model_download.hpp), each verified before the rename that installs it.
std::expected<InstallOutcome, ModelFileError> install_pinned_with(const std::filesystem::path& models_dir,
                                                                  const PinnedFile& file, const Progress& progress);
std::expected<InstallOutcome, ModelFileError> install_pinned_model(const std::filesystem::path& models_dir,
                                                                   const SpeechModelEntry& row,
                                                                   const Progress& progress,
                                                                   std::string_view base_url = model_base_url);
std::expected<InstallOutcome, ModelFileError> install_silero_vad(const std::filesystem::path& models_dir,
                                                                 std::string_view base_url = vad_base_url);

std::optional<SpeechModelEntry> live_model_from_transcription(const config::Config& config);
std::optional<SpeechModelEntry> live_default_model(const config::Config& config);
bool silero_vad_missing(const config::Config& config);

struct LiveAssetsPlan {
  std::optional<SpeechModelEntry> model;
  bool silero_vad_missing = false;
};
LiveAssetsPlan live_assets_plan(const config::Config& config);
bool has_room_for(const std::filesystem::path& path, std::uint64_t bytes);

}  // namespace orvane::transcribe::speech_models
