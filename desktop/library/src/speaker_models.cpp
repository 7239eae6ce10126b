// The speaker models' plan as the settings page may ask for it.
#include "orvane/desktop_library/speaker_models.hpp"

#include "orvane/speakers/diarize_models.hpp"

namespace orvane::desktop_library::speaker_setup {

std::expected<SpeakerModelPlan, commands::SpeakerError> download_plan(const config::DiarizationConfig& config,
                                                                      std::optional<std::string_view> requested,
                                                                      const SpeakerModelCatalogue& catalogue) {
  const auto refused = [](std::string sentence) {
    return std::unexpected(commands::SpeakerError::Message{std::move(sentence)});
  };
  if (config.engine != speakers::diarize::onnx_engine && config.engine != "auto")
    return refused("Select native speaker separation before downloading its models.");
  const std::string_view set = requested.value_or(config.model);
  if (set != "community-1" && set != "legacy") return refused("Choose an existing supported speaker model set.");
  if (set != config.model)
    return refused("Save the speaker model selection before downloading. Settings were left unchanged.");
  if (set == "legacy" && config.embedding_model != "cam++" && config.embedding_model != "cam++-lm")
    return refused("Choose a supported legacy speaker embedding model before downloading.");
  return speakers::speaker_setup::speaker_model_plan(config, catalogue);
}

}  // namespace orvane::desktop_library::speaker_setup
