#include "orvane/speakers/diarize_models.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/files.hpp"

#include "orvane/base/diag.hpp"
#include "model_file.hpp"

namespace orvane::speakers::diarize {

namespace {

constexpr SegmentationModelSpec legacy_segmentation{"legacy", "segmentation-3.0.onnx", "input", "output"};
constexpr SegmentationModelSpec community_segmentation{"community-1", "segmentation-community-1.onnx",
                                                       "input_values", "logits"};

constexpr EmbeddingModelSpec community_embedding{"embedding-community-1.onnx",
                                                 "pyannote_community-1_wespeaker_resnet34_v1", "fbank_features",
                                                 "embeddings", true};
constexpr EmbeddingModelSpec campp_lm_embedding{"voxceleb_CAM++_LM.onnx", "wespeaker_voxceleb_CAM++_LM_v0.3", "feats",
                                                "embs", false};
constexpr EmbeddingModelSpec campp_embedding{"wespeaker_en_voxceleb_CAM++.onnx", "wespeaker_en_voxceleb_CAM++_v0.3",
                                             "feats", "embs", false};

}  // namespace

std::expected<CheckedModel, std::string> open_model_file(const std::filesystem::path& path) {
  base::util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    return std::unexpected(fmt::format("{} is not a regular file with one link", path.string()));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < model_file_min_bytes || size > model_file_max_bytes) {
    return std::unexpected(fmt::format("{} has an implausible size for a model ({} bytes)", path.string(), size));
  }
  return CheckedModel{std::move(fd), size};
}

bool is_community_pipeline(const config::DiarizationConfig& config) { return config.model == "community-1"; }

const SegmentationModelSpec& segmentation_model_for_config(const config::DiarizationConfig& config) {
  return is_community_pipeline(config) ? community_segmentation : legacy_segmentation;
}

const EmbeddingModelSpec& embedding_model_for_config(const config::DiarizationConfig& config) {
  if (is_community_pipeline(config)) return community_embedding;
  if (config.embedding_model == "cam++-lm") return campp_lm_embedding;
  return campp_embedding;
}

DiarizeResult<ModelBytes> read_model_file(const std::filesystem::path& path) {
  auto opened = open_model_file(path);
  if (!opened) return std::unexpected(diarize_failed(std::move(opened.error())));
  ModelBytes bytes{std::make_unique_for_overwrite<char[]>(opened->size), static_cast<std::size_t>(opened->size)};
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::read(opened->fd.get(), bytes.bytes.get() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(diarize_failed(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno))));
    if (n == 0) return std::unexpected(diarize_failed(fmt::format("{} shrank while it was read", path.string())));
    at += static_cast<std::size_t>(n);
  }
  return bytes;
}

bool model_file_usable(const std::filesystem::path& path) { return open_model_file(path).has_value(); }

bool models_installed(const config::DiarizationConfig& config) {
  return model_file_usable(config.model_path / segmentation_model_for_config(config).file_name) &&
         model_file_usable(config.model_path / embedding_model_for_config(config).file_name);
}

std::string missing_models_advice(const config::DiarizationConfig& config) {
  const auto& segmentation = segmentation_model_for_config(config);
  const auto& embedding = embedding_model_for_config(config);
  return fmt::format(
      "This build downloads no speaker models. Put these files in {}\n"
      "(the folder `[diarization] model_path` names in config.toml):\n"
      "  {}\n  {}\n"
      "Each must be a regular ONNX file of 1 to 512 MiB, not a link. `[diarization] model = \"community-1\"` takes "
      "{} and {} instead.\n"
      "Then check them with:  pellum setup --diarization",
      config.model_path.string(), segmentation.file_name, embedding.file_name, community_segmentation.file_name,
      community_embedding.file_name);
}

std::string missing_models_summary(const config::DiarizationConfig& config) {
  return fmt::format("the speaker models are not installed ({} and {} in {}, which this build does not download; "
                     "`pellum setup --diarization` says how to add them)",
                     segmentation_model_for_config(config).file_name, embedding_model_for_config(config).file_name,
                     config.model_path.string());
}

std::optional<std::string> resolve_engine(const config::DiarizationConfig& config) {
  if (config.engine == "none") return std::nullopt;
  if (config.engine != "auto") return config.engine;
  if (models_installed(config)) {
    base::diag::logger("orvane_core::diarize")->info("diarization models found; enabling the built-in ONNX engine engine={}",
                                               onnx_engine);
    return std::string(onnx_engine);
  }
  base::diag::logger("orvane_core::diarize")
      ->debug("diarization models not found — skipping (run `pellum setup --diarization` to enable)");
  return std::nullopt;
}

}  // namespace orvane::speakers::diarize
