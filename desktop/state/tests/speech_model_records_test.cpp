// The speech status records as the settings pages get them (value trees, keys sorted)
// and the recommended-model pick of the summary provider catalogue.
#include "orvane/desktop_state/speech_model_records.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/transcribe/apple_speech_probe.hpp"

namespace orvane::desktop_state {
namespace speech_model_records_test {

namespace fs = std::filesystem;

struct PickCase {
  const char* why;
  std::string_view family;
  std::vector<std::string> ids;
  std::optional<std::size_t> pick;
};

TEST(RecommendedModel, PicksTheGreatestKeyOfTheFamily) {
  const PickCase cases[] = {
      {"a date stamp loses to the same id without it", "sonnet",
       {"claude-sonnet-4-5", "claude-sonnet-4-5-20250929"}, 0},
      {"... whichever comes first", "sonnet", {"claude-sonnet-4-5-20250929", "claude-sonnet-4-5"}, 1},
      {"4.6 beats both 4.5s, stamped or not", "sonnet",
       {"claude-sonnet-4-5", "claude-sonnet-4-6-20260101", "claude-sonnet-4-5-20250929"}, 1},
      {"a longer version beats its own beginning", "flash", {"gemini-2.5-flash", "gemini-2-flash"}, 0},
      {"a colon and a preview are no candidates, though their ids sort higher", "mini",
       {"o4-mini", "o4-mini:latest", "o4-mini-preview"}, 0},
      {"experimental, deprecated and beta are no candidates either", "flash",
       {"gemini-2.0-flash", "gemini-2.5-flash-experimental", "gemini-2.5-flash-deprecated", "gemini-3-flash-beta"}, 0},
      {"the same prefix without stamps: the greater text wins", "haiku",
       {"claude-haiku-4-5-fast", "claude-haiku-4-5"}, 0},
      {"an equal key: the later entry", "mini", {"gpt-5-mini", "gpt-5-mini"}, 1},
      {"100 is already a stamp", "luna", {"luna-99", "luna-100"}, 0},
      {"a run too long for u32 is skipped, not read as a stamp", "mini", {"mini-4-5", "mini-4-5-99999999999"}, 1},
      {"4294967295 fits and is a stamp; 4294967296 does not fit and is no number", "mini",
       {"mini-4294967296", "mini-4294967295"}, 0},
      {"the tests are case-sensitive", "mini", {"GPT-MINI", "Mini-2"}, std::nullopt},
      {"no candidate", "sonnet", {"gpt-4o", "claude-sonnet-4:thinking"}, std::nullopt},
      {"an empty list", "haiku", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(summary_providers::recommended_model(c.family, c.ids), c.pick) << c.why;
}

TEST(SpeechModelCatalog, EntriesInCatalogueOrderWithTheEnginesInstalledRule) {
  test_support::TempDir models;
  const auto& large = transcribe::speech_models::SPEECH_MODELS[0];
  const fs::path large_file = models / std::string(large.file_name);
  { std::ofstream(models / "ggml-small.bin") << "weights"; }  // no pinned size: any regular file
  { std::ofstream(large_file) << ""; }
  fs::resize_file(large_file, *large.size_bytes - 1);

  const nlohmann::json listed = commands::speech_model_catalog_models(models.path());
  ASSERT_EQ(listed.size(), transcribe::speech_models::SPEECH_MODELS.size());
  for (std::size_t i = 0; i < listed.size(); ++i)
    EXPECT_EQ(listed[i]["id"], std::string(transcribe::speech_models::SPEECH_MODELS[i].id));
  EXPECT_EQ(listed[0]["sizeBytes"], *large.size_bytes);
  EXPECT_EQ(listed[0]["verifiedDownload"], true);
  EXPECT_EQ(listed[0]["installed"], false) << "one byte short of the pinned size";
  EXPECT_EQ(listed[1]["installed"], true);
  EXPECT_EQ(listed[3].dump(),
            R"({"detail":"Not measured in Pellum's benchmark.","id":"tiny","installed":false,)"
            R"("label":"Tiny · smallest · 75 MB","sizeBytes":null,"verifiedDownload":false})");

  fs::resize_file(large_file, *large.size_bytes);
  EXPECT_EQ(commands::speech_model_catalog_models(models.path())[0]["installed"], true);
}

// The catalogue's answer in its own key order: a large model that is not complete falls
// back to an installed small one with the engine's sentence; an installed choice stands.
TEST(SpeechModelCatalog, TheAnswerNamesTheSelectedAndTheEffectiveModel) {
  test_support::TempDir models;
  const auto& large = transcribe::speech_models::SPEECH_MODELS[0];
  { std::ofstream(models / "ggml-small.bin") << "weights"; }
  { std::ofstream(models / "ggml-base.bin") << "weights"; }
  { std::ofstream(models / std::string(large.file_name)) << "partial"; }
  config::Config config;
  config.transcription.model_path = models.path();

  config.transcription.model = "large-v3-turbo-q5_0";
  const json::Json fallback = commands::speech_model_catalog(config);
  std::vector<std::string> keys;
  for (const auto& [key, _] : fallback.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"models", "selected", "effective", "fallbackReason"}));
  EXPECT_EQ(fallback["models"].size(), 4u);
  EXPECT_EQ(fallback["models"][0]["installed"], false);
  EXPECT_EQ(fallback["selected"], "large-v3-turbo-q5_0");
  EXPECT_EQ(fallback["effective"], "small");
  EXPECT_EQ(fallback["fallbackReason"],
            transcribe::speech_models::effective_model("large-v3-turbo-q5_0", models.path()).fallback_reason.value());

  config.transcription.model = "base";
  const json::Json chosen = commands::speech_model_catalog(config);
  EXPECT_EQ(chosen["effective"], "base");
  EXPECT_TRUE(chosen["fallbackReason"].is_null());
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_TRUE(chosen["models"][i]["sizeBytes"].is_null());
    EXPECT_EQ(chosen["models"][i]["verifiedDownload"], false);
  }
}

TEST(SpeechStatusRecords, LinuxCapabilityReportArrivesSorted) {
  auto report = transcribe::apple_speech::probe_capabilities();
  ASSERT_TRUE(report);
  report->os_version = "Linux 6.1.0";
  const std::string module_rest = R"("installedLocales":[],"isAvailable":null,)";
  EXPECT_EQ(commands::capability_report_tree(*report).dump(),
            R"({"dictationTranscriber":{"assetStatus":"unsupported",)" + module_rest +
                R"("moduleId":"dictation-transcriber","supportedLocales":[]},"kind":"capabilities",)"
                R"("notes":["The platform speech recognizer is not available on this platform."],)"
                R"("osVersion":"Linux 6.1.0","readOnly":true,"runtimeSupported":false,"schemaVersion":1,)"
                R"("speechTranscriber":{"assetStatus":"unsupported",)" +
                module_rest + R"("moduleId":"speech-transcriber","supportedLocales":[]}})");
}

TEST(SpeechStatusRecords, ParakeetMetadataOrNull) {
  EXPECT_EQ(commands::parakeet_metadata_tree(std::nullopt).dump(), "null");
  const transcribe::parakeet::ParakeetInstallMetadata metadata{
      1, "tdt-0.6b-v2", "nvidia/parakeet", "model.tar", {"model.gguf", 640}, {"vocab.txt", 12}, "2026-01-02T03:04:05Z"};
  EXPECT_EQ(commands::parakeet_metadata_tree(metadata).dump(),
            R"({"installed_at":"2026-01-02T03:04:05Z","model_file":{"filename":"model.gguf","size_bytes":640},)"
            R"("model_id":"tdt-0.6b-v2","schema_version":1,"source_artifact":"model.tar",)"
            R"("source_repo":"nvidia/parakeet","tokenizer_file":{"filename":"vocab.txt","size_bytes":12}})");
}

}  // namespace speech_model_records_test
}  // namespace orvane::desktop_state
