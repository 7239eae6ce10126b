#include "orvane/transcribe/whisper_models.hpp"

#include <fmt/core.h>

#include <array>
#include <cstdlib>

#include "orvane/base/fmt_extern.hpp"

namespace orvane::transcribe::speech_models {

namespace fs = std::filesystem;

namespace {

// whisper.cpp's models/README.md publishes these digests; minimums are those a
// complete file always reaches.
constexpr std::array<WhisperModelFile, 5> standard = {{
    {"tiny", 73'400'320, "bd577a113a864445d4c299885e0cb97d4ba92b5f"},
    {"base", 141'557'760, "465707469ff3a37a2b9b8d8f89f2f99de7299dac"},
    {"small", 461'373'440, "55356645c2b361a969dfd0ef2c5a50d530afd8d5"},
    {"medium", 1'468'006'400, "fd9727b6e1217c2f614f9b698455c4ffd82463b4"},
    {"large-v3", 2'936'012'800, "ad82bf6a9043ceed055076d0fd39f5f186ff8062"},
}};

std::unexpected<WhisperInstallError> io_failure(const fs::path& path, const std::error_code& ec) {
  return std::unexpected(WhisperInstallError(WhisperInstallError::Inspect{path, IoError::from_error_code(ec)}));
}

}  // namespace

std::span<const WhisperModelFile> standard_whisper_models() { return standard; }

const WhisperModelFile* find_whisper_model(std::string_view name) {
  for (const auto& model : standard)
    if (model.name == name) return &model;
  return nullptr;
}

std::string model_hub_base() {
  const char* base = std::getenv("ORVANE_MODEL_HUB_URL");
  std::string hub = base && *base ? base : "https://huggingface.co";
  while (hub.ends_with('/')) hub.pop_back();
  return hub;
}

std::string whisper_folder_url(std::string_view hub) {
  return fmt::format("{}/ggerganov/whisper.cpp/resolve/main/", hub);
}

std::string vad_folder_url(std::string_view hub) { return fmt::format("{}/ggml-org/whisper-vad/resolve/main/", hub); }

std::string whisper_model_url(std::string_view hub, std::string_view name) {
  return fmt::format("{}ggml-{}.bin", whisper_folder_url(hub), name);
}

std::string WhisperInstallError::text() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Inspect>)
          return fmt::format("{}: {}", e.path.string(), e.error.text());
        else if constexpr (std::is_same_v<E, Remove>)
          return fmt::format("could not remove {}: {}", e.path.string(), e.error.text());
        else if constexpr (std::is_same_v<E, Download>)
          return e.error.text();
        else
          return fmt::format("the downloaded model has {} bytes of at least {}", e.size, e.min_bytes);
      },
      value);
}

std::expected<WhisperFileInstalled, WhisperInstallError> install_whisper_file(const ModelsLock& lock,
                                                                              const WhisperModelFile& model,
                                                                              std::string_view hub,
                                                                              const WhisperFileSteps& steps) {
  const std::string file_name = fmt::format("ggml-{}.bin", model.name);
  const fs::path dest = lock.dir() / file_name;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dest, ec))) {
    const auto size = fs::file_size(dest, ec);
    if (ec) return io_failure(dest, ec);
    if (size >= model.min_bytes) return WhisperFileInstalled{dest, size, true};
    if (steps.replacing_short) steps.replacing_short(size);
    if (!fs::remove(dest, ec) && ec)
      return std::unexpected(WhisperInstallError(WhisperInstallError::Remove{dest, IoError::from_error_code(ec)}));
  }
  const std::string url = whisper_model_url(hub, model.name);
  if (steps.fetching) steps.fetching(url, dest);
  ModelDownload request{url, file_name, std::nullopt, Digest{DigestKind::Sha1, std::string(model.sha1)}, steps.limits};
  if (auto saved = download_model(lock, request, steps.progress); !saved)
    return std::unexpected(WhisperInstallError(WhisperInstallError::Download{std::move(saved.error())}));
  const auto size = fs::file_size(dest, ec);
  if (ec) return io_failure(dest, ec);
  if (size < model.min_bytes) {
    fs::remove(dest, ec);
    return std::unexpected(WhisperInstallError(WhisperInstallError::Short{size, model.min_bytes}));
  }
  return WhisperFileInstalled{dest, size, false};
}

}  // namespace orvane::transcribe::speech_models
