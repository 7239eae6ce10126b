// The speaker models' files from the settings, and where a model file may come from.
#include "orvane/speakers/speaker_models.hpp"

#include <gtest/gtest.h>

namespace orvane::speakers::speaker_setup {
namespace {

TEST(SpeakerModelPlan, TheSettingsChooseTheFilesAndTheCatalogueTheirPins) {
  const SpeakerModelCatalogue catalogue{{{"segmentation-3.0.onnx", "https://huggingface.co/s", "aa"},
                                         {"voxceleb_CAM++_LM.onnx", "https://huggingface.co/e", "bb"}}};
  const std::tuple<std::string, std::string, std::vector<PinnedModelFile>> cases[] = {
      {"legacy", "cam++-lm", catalogue.files},
      {"legacy", "cam++", {catalogue.files[0], {"wespeaker_en_voxceleb_CAM++.onnx", "", ""}}},
      {"community-1", "cam++", {{"segmentation-community-1.onnx", "", ""}, {"embedding-community-1.onnx", "", ""}}},
  };
  for (const auto& [model, embedding, files] : cases) {
    SCOPED_TRACE(model + " " + embedding);
    config::DiarizationConfig config;
    config.model = model;
    config.embedding_model = embedding;
    config.model_path = "/models";
    const SpeakerModelPlan plan = speaker_model_plan(config, catalogue);
    EXPECT_EQ(plan.model, model);
    EXPECT_EQ(plan.model_path, "/models");
    EXPECT_EQ(plan.files, files);
    EXPECT_EQ(plan.files[0].pinned(), !files[0].url.empty());
  }
}

TEST(SpeakerModelSources, OnlyTheModelHostsOverHttps) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://huggingface.co/org/repo/resolve/main/segmentation-3.0.onnx", true},
      {"https://HuggingFace.co/m.onnx", true},
      {"https://huggingface.co:443/m.onnx", true},
      {"https://github.com/org/repo/releases/download/v1/m.onnx", true},
      {"https://objects.githubusercontent.com/m.onnx", true},
      {"https://cas-bridge.xethub.hf.co/m.onnx", true},
      {"http://huggingface.co/m.onnx", false},
      {"https://user:secret@huggingface.co/m.onnx", false},
      {"https://user@huggingface.co/m.onnx", false},
      {"https://huggingface.co:8443/m.onnx", false},
      {"https://hf.co/m.onnx", false},
      {"https://evilhf.co/m.onnx", false},
      {"https://huggingface.co.example.com/m.onnx", false},
      {"https://127.0.0.1/m.onnx", false},
      {"ftp://huggingface.co/m.onnx", false},
      {"not a url", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(is_allowed_model_url(url), allowed) << url;
}

}  // namespace
}  // namespace orvane::speakers::speaker_setup
