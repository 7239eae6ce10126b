// The speaker model files this build may download, as its build settings name them:
// a file is in the catalogue only with both its address and its SHA-256, so nothing is
// ever installed on the word of its host alone.
#include <initializer_list>

#include "orvane/speakers/speaker_models.hpp"
#include "orvane/speakers/diarize_models.hpp"

namespace orvane::speakers::speaker_setup {

namespace {

config::DiarizationConfig settings_for(std::string model, std::string embedding_model) {
  config::DiarizationConfig config;
  config.model = std::move(model);
  config.embedding_model = std::move(embedding_model);
  return config;
}

}  // namespace

const SpeakerModelCatalogue& built_in_catalogue() {
  static const SpeakerModelCatalogue catalogue = [] {
    namespace diarize = speakers::diarize;
    const auto legacy = settings_for("legacy", "cam++");
    const auto legacy_lm = settings_for("legacy", "cam++-lm");
    const auto community = settings_for("community-1", "cam++");
    SpeakerModelCatalogue built;
    for (const auto& [file_name, url, sha256] : std::initializer_list<PinnedModelFile>{
             {std::string(diarize::segmentation_model_for_config(legacy).file_name),
              PELLUM_SPEAKER_MODEL_SEGMENTATION_URL, PELLUM_SPEAKER_MODEL_SEGMENTATION_SHA256},
             {std::string(diarize::segmentation_model_for_config(community).file_name),
              PELLUM_SPEAKER_MODEL_COMMUNITY_SEGMENTATION_URL, PELLUM_SPEAKER_MODEL_COMMUNITY_SEGMENTATION_SHA256},
             {std::string(diarize::embedding_model_for_config(legacy).file_name), PELLUM_SPEAKER_MODEL_CAMPP_URL,
              PELLUM_SPEAKER_MODEL_CAMPP_SHA256},
             {std::string(diarize::embedding_model_for_config(legacy_lm).file_name), PELLUM_SPEAKER_MODEL_CAMPP_LM_URL,
              PELLUM_SPEAKER_MODEL_CAMPP_LM_SHA256},
             {std::string(diarize::embedding_model_for_config(community).file_name),
              PELLUM_SPEAKER_MODEL_COMMUNITY_EMBEDDING_URL, PELLUM_SPEAKER_MODEL_COMMUNITY_EMBEDDING_SHA256},
         })
      if (!url.empty() && !sha256.empty()) built.files.push_back({file_name, url, sha256});
    return built;
  }();
  return catalogue;
}

}  // namespace orvane::speakers::speaker_setup
