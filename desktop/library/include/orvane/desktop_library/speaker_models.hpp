// The speaker model files the settings page installs: the catalogue this build was
// given (an address and a SHA-256 per file, build settings that stay empty unless the
// publisher names them), the plan the saved speaker settings make of it, and the one
// rule for where a model file may come from.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/transcription_sections.hpp"
#include "orvane/desktop_library/speaker_error.hpp"

namespace orvane::desktop_library::speaker_setup {

struct PinnedModelFile {
  std::string file_name;
  std::string url;
  std::string sha256;  // lower-case hex

  bool operator==(const PinnedModelFile&) const = default;
};

struct SpeakerModelCatalogue {
  std::vector<PinnedModelFile> files;

  const PinnedModelFile* find(std::string_view file_name) const;
};

// The files this build may download; without the build settings, none.
const SpeakerModelCatalogue& built_in_catalogue();

struct SpeakerModelPlan {
  std::string model;  // the model set: "community-1" or "legacy"
  std::string embedding_model;
  std::filesystem::path model_path;
  std::string engine;
  // The set's segmentation file, then the embedding file; a file the catalogue lacks
  // has no address.
  std::vector<PinnedModelFile> files;

  bool operator==(const SpeakerModelPlan&) const = default;
};

// The plan for the requested model set (none: the configured one), or why there is
// none, in the settings page's words.
std::expected<SpeakerModelPlan, commands::SpeakerError> download_plan(const config::DiarizationConfig& config,
                                                                      std::optional<std::string_view> requested,
                                                                      const SpeakerModelCatalogue& catalogue);

// https only, no user name or password, no port but 443, and a host of the code host or
// the model repository (or a subdomain of the repository's file CDN).
bool is_allowed_model_url(std::string_view url);

}  // namespace orvane::desktop_library::speaker_setup
