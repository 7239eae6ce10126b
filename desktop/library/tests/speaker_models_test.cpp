// The speaker models' plan from the saved settings, and what the settings page may not
// ask for.
#include "orvane/desktop_library/speaker_models.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop_library::speaker_setup {
namespace {

config::DiarizationConfig speaker_settings(std::string engine, std::string model, std::string embedding) {
  config::DiarizationConfig config;
  config.engine = std::move(engine);
  config.model = std::move(model);
  config.embedding_model = std::move(embedding);
  config.model_path = "/models";
  return config;
}

TEST(SpeakerModelPlan, TheSavedSettingsChooseTheFiles) {
  const SpeakerModelCatalogue catalogue{{{"segmentation-3.0.onnx", "https://huggingface.co/s", "aa"},
                                         {"voxceleb_CAM++_LM.onnx", "https://huggingface.co/e", "bb"}}};
  struct Case {
    std::string name;
    config::DiarizationConfig config;
    std::optional<std::string_view> requested;
    std::vector<std::string> files;  // empty: refused with `error`
    std::string error;
  };
  const Case cases[] = {
      {"legacy with the LM embedding", speaker_settings("onnx", "legacy", "cam++-lm"), std::nullopt,
       {"segmentation-3.0.onnx", "voxceleb_CAM++_LM.onnx"}, ""},
      {"auto, the set named", speaker_settings("auto", "legacy", "cam++"), "legacy",
       {"segmentation-3.0.onnx", "wespeaker_en_voxceleb_CAM++.onnx"}, ""},
      {"community-1", speaker_settings("auto", "community-1", "cam++"), std::nullopt,
       {"segmentation-community-1.onnx", "embedding-community-1.onnx"}, ""},
      {"another engine", speaker_settings("pyannote", "legacy", "cam++"), std::nullopt, {},
       "Select native speaker separation before downloading its models."},
      {"no set by that case", speaker_settings("auto", "community-1", "cam++"), "Community-1", {},
       "Choose an existing supported speaker model set."},
      {"an unknown saved set", speaker_settings("auto", "3.1", "cam++"), std::nullopt, {},
       "Choose an existing supported speaker model set."},
      {"a set not saved", speaker_settings("auto", "legacy", "cam++"), "community-1", {},
       "Save the speaker model selection before downloading. Settings were left unchanged."},
      {"an unsupported legacy embedding", speaker_settings("onnx", "legacy", "ecapa"), std::nullopt, {},
       "Choose a supported legacy speaker embedding model before downloading."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = download_plan(c.config, c.requested, catalogue);
    if (c.files.empty()) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->model, c.config.model);
    EXPECT_EQ(plan->engine, c.config.engine);
    EXPECT_EQ(plan->model_path, "/models");
    ASSERT_EQ(plan->files.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(plan->files[i].file_name, c.files[i]);
      // What the catalogue pins comes along; a file it lacks has no address.
      const PinnedModelFile* pinned = catalogue.find(c.files[i]);
      EXPECT_EQ(plan->files[i].url, pinned ? pinned->url : "");
      EXPECT_EQ(plan->files[i].sha256, pinned ? pinned->sha256 : "");
    }
  }
}

}  // namespace
}  // namespace orvane::desktop_library::speaker_setup
