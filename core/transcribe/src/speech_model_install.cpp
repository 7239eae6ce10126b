// Installing a pinned model file. A model appears under its name only by the rename
// of a temporary that passed the size and SHA-256 test, so no reader ever sees half a
// model; installs of every process exclude each other through the models lock.
#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/transcribe/model_download.hpp"
#include "orvane/transcribe/speech_models.hpp"
#include "orvane/whisper_guard/diag.hpp"

namespace orvane::transcribe::speech_models {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t attempts = 3;
constexpr std::uint64_t report_every = 1'048'576;

// 15 s to connect, 30 s to the response head, half an hour in all.
DownloadLimits pinned_limits() {
  DownloadLimits limits;
  limits.connect = std::chrono::seconds(15);
  limits.response_head = std::chrono::seconds(30);
  limits.total = std::chrono::seconds(1800);
  return limits;
}

// The caller hears the start, then at most once per MiB, and the whole.
Progress every_mebibyte(const Progress& progress) {
  if (!progress) return {};
  return [progress, reported = std::uint64_t{0}](std::uint64_t done, std::uint64_t total) mutable {
    if (done != 0 && done != total && done - reported < report_every) return;
    progress(done, total);
    reported = done;
  };
}

bool regular_of_exact_size(const fs::path& path, std::uint64_t size) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && !ec && fs::file_size(path, ec) == size && !ec;
}

}  // namespace

std::expected<InstallOutcome, ModelFileError> install_pinned_with(const fs::path& dir, const PinnedFile& file,
                                                                  const Progress& progress) {
  if (auto made = base::util::make_dirs(dir, 0700); !made)
    return std::unexpected(ModelFileError::Unreadable{made.error().text()});
  auto lock = ModelsLock::acquire(dir);
  if (!lock) return std::unexpected(ModelFileError::InstallLock{lock.error().text()});
  const fs::path dest = dir / file.file_name;
  auto present = verify_pinned(dest, file);
  if (!present) return std::unexpected(present.error());
  if (*present) return AlreadyInstalled{dest};
  const ModelDownload request{file.url, file.file_name, file.size_bytes, Digest{DigestKind::Sha256, file.sha256},
                              pinned_limits()};
  std::string last_error;
  for (std::uint32_t attempt = 1; attempt <= attempts; ++attempt) {
    auto done = download_model(*lock, request, every_mebibyte(progress));
    if (done) return Installed{*done, attempt};
    last_error = done.error().text();
    whisper_guard::diag::emit(whisper_guard::diag::Level::Warn, "orvane_core::speech_models",
                              "speech model download attempt failed",
                              {{"model", file.id}, {"attempt", std::to_string(attempt)},
                               {"error", whisper_guard::diag::quoted(last_error)}});
  }
  return std::unexpected(ModelFileError::DownloadFailed{file.id, attempts, std::move(last_error)});
}

std::expected<InstallOutcome, ModelFileError> install_pinned_model(const fs::path& dir, const SpeechModelEntry& row,
                                                                   const Progress& progress, std::string_view base_url) {
  auto file = PinnedFile::of(row, base_url);
  if (!file) return std::unexpected(file.error());
  return install_pinned_with(dir, *file, progress);
}

std::expected<InstallOutcome, ModelFileError> install_silero_vad(const fs::path& dir, std::string_view base_url) {
  return install_pinned_with(dir, silero_vad(base_url), {});
}

std::optional<SpeechModelEntry> live_model_from_transcription(const config::Config& config) {
  if (!base::text::trim_white_space(config.live_transcript.model).empty()) return std::nullopt;
  const std::string_view model = base::text::trim_white_space(config.transcription.model);
  for (const auto& row : SPEECH_MODELS)
    if (row.id == model && row.live_capable) return row;
  return std::nullopt;
}

std::optional<SpeechModelEntry> live_default_model(const config::Config& config) {
  if (!base::text::trim_white_space(config.live_transcript.model).empty() || live_model_from_transcription(config))
    return std::nullopt;
  const auto& large = SPEECH_MODELS[0];
  if (regular_of_exact_size(config.transcription.model_path / large.file_name, *large.size_bytes)) return large;
  return std::nullopt;
}

bool silero_vad_missing(const config::Config& config) {
  if (config.transcription.vad_model != "silero-v6.2.0") return false;
  std::error_code ec;
  return !fs::is_regular_file(config.transcription.model_path / "ggml-silero-v6.2.0.bin", ec) || ec;
}

LiveAssetsPlan live_assets_plan(const config::Config& config) {
  if (!config.live_transcript.recording_sidecar) return {};
  LiveAssetsPlan plan;
  plan.silero_vad_missing = silero_vad_missing(config);
  const auto& large = SPEECH_MODELS[0];
  if (base::text::trim_white_space(config.live_transcript.model).empty() &&
      !regular_of_exact_size(config.transcription.model_path / large.file_name, *large.size_bytes))
    plan.model = large;
  return plan;
}

}  // namespace orvane::transcribe::speech_models
