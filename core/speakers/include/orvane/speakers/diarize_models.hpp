// The diarization model files: which segmentation and embedding model the settings
// choose, and the one check every caller applies to a model file before trusting it
// (setup status, "auto", the run itself), so that a link or a partial download is
// "not installed" everywhere alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/transcription_sections.hpp"
#include "orvane/speakers/diarize_error.hpp"

namespace orvane::speakers::diarize {

// The settings value of the built-in ONNX engine.
inline constexpr std::string_view onnx_engine = "onnx";

struct SegmentationModelSpec {
  std::string_view id;
  std::string_view file_name;
  std::string_view input_name;
  std::string_view output_name;
};

struct EmbeddingModelSpec {
  std::string_view file_name;
  std::string_view model_id;
  std::string_view input_name;
  std::string_view output_name;
  // The features see samples at 16-bit scale rather than in [-1, 1].
  bool int16_scale_input = false;
};

// "community-1" exactly selects community-1; every other value the legacy model.
const SegmentationModelSpec& segmentation_model_for_config(const config::DiarizationConfig& config);
const EmbeddingModelSpec& embedding_model_for_config(const config::DiarizationConfig& config);
bool is_community_pipeline(const config::DiarizationConfig& config);

inline constexpr std::uint64_t model_file_min_bytes = 1ull << 20;
inline constexpr std::uint64_t model_file_max_bytes = 512ull << 20;

// A model file's bytes. The block is not zeroed first: it is filled by the read, and
// zeroing up to 512 MiB only to overwrite it cost a sizeable part of opening a model.
struct ModelBytes {
  std::unique_ptr<char[]> bytes;
  std::size_t length = 0;
  const char* data() const { return bytes.get(); }
  std::size_t size() const { return length; }
};

// Opens without following a link; the file must be regular, have one link and hold
// 1 MiB to 512 MiB. A session is created from that descriptor's file (by its name
// under /proc, else these bytes read through it), so the file checked is the file loaded.
DiarizeResult<ModelBytes> read_model_file(const std::filesystem::path& path);
bool model_file_usable(const std::filesystem::path& path);

// Both configured model files pass the check, the segmentation file tested first.
bool models_installed(const config::DiarizationConfig& config);

// What a person can do while the configured models are not installed: this build
// downloads none, so the text names the files, the folder they go in and the settings
// that choose them, and the command that checks them. Several lines, no final line feed.
std::string missing_models_advice(const config::DiarizationConfig& config);
// The same in one line, for a notice beside a result.
std::string missing_models_summary(const config::DiarizationConfig& config);

// "none" gives none; "auto" the ONNX engine when its models are installed; any other
// value unchanged.
std::optional<std::string> resolve_engine(const config::DiarizationConfig& config);

}  // namespace orvane::speakers::diarize
