// Whisper model files: a model name to the file the batch pass, dictation and the
// live transcript load; refusing a file that an interrupted download left short or
// that whisper.cpp would load and then crash on; and the 16 kHz WAV writer for sealed
// private audio.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/transcribe/model_file_error.hpp"

namespace orvane::config {
struct Config;
}
namespace orvane::storage::sealed_audio {
class SealedAudioWriter;
}

namespace orvane::transcribe {

// Candidates, in order: ggml-N.bin, whisper-N.bin, N.bin in the models directory,
// then N itself as a path.
std::expected<std::filesystem::path, TranscribeError> resolve_model_path(std::string_view name, const config::Config& config);
std::expected<std::filesystem::path, TranscribeError> resolve_model_path_for_dictation(const config::Config& config);
// The model file a recording's transcription will load: the settings' model, or the one
// it falls back to, looked up as loading does (the fall-back is not logged here).
std::expected<std::filesystem::path, TranscribeError> batch_model_path(const config::Config& config);
// The live transcript's lookup: the first of ggml-N.bin, whisper-N.bin, N.bin in the
// models directory that exists, its size unchecked (loading checks the file); else
// ModelNotFound naming ggml-N.bin and the setup command.
std::expected<std::filesystem::path, TranscribeError> find_model_file(std::string_view name, const config::Config& config);
// As resolve_model_path, falling back to the dictation model with a warning.
std::expected<std::filesystem::path, TranscribeError> resolve_model_path_by_name(std::string_view name,
                                                                                 const config::Config& config);

// ModelTruncated when a ggml-<id>.bin file is shorter than its model must be.
std::expected<std::filesystem::path, TranscribeError> check_model_size(const std::filesystem::path& path);
std::optional<std::uint64_t> expected_whisper_model_size_bytes(std::string_view id);

// A model file opened without following links and checked before whisper.cpp sees
// it: a regular file with one link whose ggml header and every tensor header describe
// exactly the bytes it holds, not all-f32. whisper.cpp loads `load_path()` (the open
// descriptor), so the file checked is the file loaded. Closed when dropped.
class CheckedModelFile {
 public:
  CheckedModelFile(int fd, std::filesystem::path path);
  ~CheckedModelFile();
  CheckedModelFile(CheckedModelFile&& other) noexcept;
  CheckedModelFile& operator=(CheckedModelFile&&) = delete;
  CheckedModelFile(const CheckedModelFile&) = delete;
  CheckedModelFile& operator=(const CheckedModelFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string load_path() const;

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// ModelLoadError naming what is wrong with the file.
std::expected<CheckedModelFile, TranscribeError> open_checked_whisper_model(const std::filesystem::path& path);

// A Silero file opened like a model: regular, one link, and for a pinned file name
// exactly its pinned size. The error's text is the reason, for a warning.
std::expected<CheckedModelFile, ModelFileError> open_checked_vad_model(const std::filesystem::path& path);

// "[pellum] reason" on stderr, a warning and a step-log record.
void log_model_fallback(std::string_view step, std::string_view requested, std::string_view effective,
                        std::string_view reason);

// A 44-byte RIFF header and 16-bit samples; the writer is finished in every case.
std::expected<void, TranscribeError> write_wav_16k(storage::sealed_audio::SealedAudioWriter writer,
                                                   std::span<const float> samples);

}  // namespace orvane::transcribe
