// The speaker model files a program may install: the catalogue this build was given (an
// address and a SHA-256 per file, build settings that stay empty unless the publisher
// names them), the files a diarization setting needs from it, and the one rule for where
// a model file may come from.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/transcription_sections.hpp"

namespace orvane::speakers::speaker_setup {

struct PinnedModelFile {
  std::string file_name;
  std::string url;
  std::string sha256;  // lower-case hex

  bool pinned() const { return !url.empty() && !sha256.empty(); }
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

// The two files the settings choose, in their folder, with what the catalogue pins.
SpeakerModelPlan speaker_model_plan(const config::DiarizationConfig& config, const SpeakerModelCatalogue& catalogue);

// https only, no user name or password, no port but 443, and a host of the code host or
// the model repository (or a subdomain of the repository's file CDN).
bool is_allowed_model_url(std::string_view url);

}  // namespace orvane::speakers::speaker_setup
