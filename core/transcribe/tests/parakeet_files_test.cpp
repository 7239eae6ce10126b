// Parakeet and sherpa file resolution, the Parakeet status, and routing by content.
#include <gtest/gtest.h>

#include <fstream>

#include "orvane/config/config.hpp"
#include "parakeet_files.hpp"
#include "orvane/transcribe/transcription_coordinator.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::ScopedEnv;
using orvane::test_support::TempDir;

void touch(const fs::path& p, std::uint64_t size = 1) {
  fs::create_directories(p.parent_path());
  std::ofstream(p).close();
  fs::resize_file(p, size);
}

const char* metadata_json = R"({"schema_version":1,"model_id":"tdt-600m","source_repo":"r","source_artifact":"a",
  "model_file":{"filename":"weights.safetensors","size_bytes":5},
  "tokenizer_file":{"filename":"tok.vocab","size_bytes":3},"installed_at":"2026-01-01T00:00:00Z","extra":1})";

class ParakeetFiles : public ::testing::Test {
 protected:
  ParakeetFiles() { config_.transcription.model_path = dir_.path(); }
  TempDir dir_;
  config::Config config_;
  ScopedEnv path_{"PATH", "/nonexistent"};
  ScopedEnv home_{"HOME", std::nullopt};
  // Without HOME the step log would fall back to the account's home: it stays here.
  ScopedEnv data_{"ORVANE_DATA_DIR", (dir_ / "data").string()};
  ScopedEnv brew_{"HOMEBREW_PREFIX", std::nullopt};
};

TEST_F(ParakeetFiles, ModelFileOrder) {
  touch(dir_ / "parakeet" / "model.safetensors");
  touch(dir_ / "parakeet" / "parakeet-tdt-600m.safetensors");
  EXPECT_EQ(transcribe::parakeet::resolve_model_file(config_, "tdt-600m"), dir_ / "parakeet" / "parakeet-tdt-600m.safetensors");
  touch(dir_ / "parakeet" / "tdt-600m" / "tdt-600m.safetensors");
  EXPECT_EQ(transcribe::parakeet::resolve_model_file(config_, "tdt-600m"), dir_ / "parakeet" / "tdt-600m" / "tdt-600m.safetensors");
  // Any model name falls back to the shared model.safetensors.
  EXPECT_EQ(transcribe::parakeet::resolve_model_file(config_, "other"), dir_ / "parakeet" / "model.safetensors");
}

TEST_F(ParakeetFiles, TokenizerAndMetadata) {
  EXPECT_FALSE(transcribe::parakeet::resolve_tokenizer_file(config_, "custom", "tokenizer.vocab"));
  touch(dir_ / "parakeet" / "vocab.txt");
  EXPECT_EQ(transcribe::parakeet::resolve_tokenizer_file(config_, "custom", "tokenizer.vocab"), dir_ / "parakeet" / "vocab.txt");
  touch(dir_ / "parakeet" / "tdt-600m" / "tok.vocab");
  orvane::test_support::write_text(dir_ / "parakeet" / "tdt-600m" / "metadata.json", metadata_json);
  EXPECT_EQ(transcribe::parakeet::resolve_tokenizer_file(config_, "tdt-600m", "tdt-600m.tokenizer.vocab"),
            dir_ / "parakeet" / "tdt-600m" / "tok.vocab");
  ASSERT_TRUE(transcribe::parakeet::read_install_metadata(config_, "tdt-600m"));
  std::string without = metadata_json;
  without.replace(without.find(",\"installed_at\""), std::string(",\"installed_at\":\"2026-01-01T00:00:00Z\"").size(), "");
  orvane::test_support::write_text(dir_ / "parakeet" / "tdt-600m" / "metadata.json", without);
  EXPECT_FALSE(transcribe::parakeet::read_install_metadata(config_, "tdt-600m"));
}

TEST_F(ParakeetFiles, BinaryResolution) {
  const auto none = transcribe::parakeet::resolve_parakeet_binary(" parakeet ", false);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().text().starts_with(
      "No working parakeet binary was found. Tried: /opt/homebrew/bin/parakeet, /usr/local/bin/parakeet. "));
  touch(dir_ / "plain");
  EXPECT_EQ(transcribe::parakeet::resolve_parakeet_binary((dir_ / "plain").string(), true).error().text(),
            "Configured parakeet binary '" + (dir_ / "plain").string() + "' is not executable or failed `--version`.");
  const fs::path found = orvane::test_support::write_script(dir_ / "bin" / "parakeet", "exit 0");
  ScopedEnv path("PATH", (dir_ / "bin").string());
  EXPECT_EQ(transcribe::parakeet::resolve_parakeet_binary((dir_ / "plain").string(), false), found);
  EXPECT_EQ(transcribe::parakeet::resolve_parakeet_binary(found.string(), true), found);
  ScopedEnv brew("HOMEBREW_PREFIX", "/opt/homebrew");
  const auto twice = transcribe::parakeet::discover_parakeet_binary();
  ASSERT_TRUE(twice);
  EXPECT_EQ(std::ranges::count(twice->tried, "/opt/homebrew/bin/parakeet"), 1);
}

TEST_F(ParakeetFiles, SherpaDirectoryAndFiles) {
  config_.transcription.sherpa_model_dir = "   ";
  {
    ScopedEnv unset("ORVANE_SHERPA_MODEL_DIR", std::nullopt);
    EXPECT_EQ(transcribe::sherpa_engine::model_dir(config_), dir_ / "sherpa" / "parakeet-tdt-0.6b-v3-int8");
  }
  ScopedEnv set("ORVANE_SHERPA_MODEL_DIR", "  /srv/sherpa  ");
  EXPECT_EQ(transcribe::sherpa_engine::model_dir(config_), fs::path("/srv/sherpa"));
  const fs::path d = dir_ / "s";
  touch(d / "encoder.int8.onnx", 499'999'999);
  touch(d / "decoder.int8.onnx", 5'000'000);
  touch(d / "joiner.int8.onnx", 3'000'000);
  touch(d / "tokens.txt", 10'000);
  EXPECT_FALSE(transcribe::sherpa_engine::model_files_present(d));
  touch(d / "encoder.int8.onnx", 500'000'000);
  EXPECT_TRUE(transcribe::sherpa_engine::model_files_present(d));
}

TEST_F(ParakeetFiles, StatusWithNothingInstalled) {
  TempDir home;
  ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  config_.transcription.parakeet_model = "weird";
  config_.transcription.parakeet_sidecar_enabled = true;
  const auto status = transcribe::transcription_coordinator::parakeet_backend_status(config_);
  EXPECT_EQ(status.issues,
            (std::vector<std::string>{
                "Parakeet support is not compiled into this build",
                "Parakeet's pathname-only CLI cannot receive Pellum's secure normalized audio on this platform; "
                "transcription uses Whisper",
                "unknown parakeet model 'weird'. Valid: tdt-ctc-110m, tdt-600m",
                "binary 'parakeet' could not be resolved", "model assets for 'weird' are not installed",
                "SentencePiece tokenizer is not installed",
                "warm sidecar requested, but no secure Parakeet private-audio transport is available on this platform; "
                "using Whisper"}));
  const auto json = status.to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"backendId", "compiled", "model", "warm", "sidecar", "sidecarEnabled",
                                            "sidecarBinaryFound", "ready", "binary", "binaryFound", "modelFound",
                                            "tokenizerFound", "binaryPath", "modelPath", "tokenizerPath",
                                            "tokenizerLabel", "installDir", "setupCommand", "guideUrl", "issues",
                                            "metadata"}));
  EXPECT_TRUE(json["sidecar"].get<std::string>().starts_with("unavailable (forced on); "));
  EXPECT_EQ(json["ready"], false);
  EXPECT_TRUE(json["metadata"].is_null());
}

TEST_F(ParakeetFiles, StatusAsksForMetadataOnlyWithModelAndTokenizer) {
  TempDir home;
  ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  touch(dir_ / "parakeet" / "tdt-600m" / "tdt-600m.safetensors");
  touch(dir_ / "parakeet" / "tdt-600m" / "tdt-600m.tokenizer.vocab");
  auto status = transcribe::transcription_coordinator::parakeet_backend_status(config_);
  EXPECT_EQ(status.issues.back(), "install metadata is missing; rerun setup to persist provenance");
  EXPECT_EQ(status.to_json()["tokenizerLabel"], "tdt-600m.tokenizer.vocab");
  EXPECT_TRUE(status.to_json()["sidecar"].get<std::string>().starts_with("unavailable (auto); "));
}

TEST(Routing, OnlyMeetingsTakeTheChunkedPath) {
  using transcribe::transcription_coordinator::ContentType;
  orvane::test_support::TempDir dir;
  config::Config config;
  config.transcription.model_path = dir / "models";
  const std::pair<ContentType, std::string> cases[] = {
      {ContentType::Meeting, "route.chunked"},
      {ContentType::Memo, "route.single_engine"},
      {ContentType::Dictation, "route.single_engine"},
      {ContentType::Note, "route.single_engine"},
  };
  for (const auto& [content, route] : cases) {
    // A relative path that merely starts like a capability is an ordinary file.
    for (const std::string& path : {(dir / "absent.wav").string(), std::string("orvane-private-audio/absent.wav")}) {
      std::vector<std::string> seen;
      transcribe::transcription_coordinator::RouteSeam::ScopedHook spy([&](std::string_view point) { seen.emplace_back(point); });
      const auto r = transcribe::transcription_coordinator::transcribe_path_for_content_with_hints(path, content, config, {});
      EXPECT_FALSE(r);
      EXPECT_EQ(seen, std::vector<std::string>{route}) << path;
    }
    std::vector<std::string> seen;
    transcribe::transcription_coordinator::RouteSeam::ScopedHook spy([&](std::string_view point) { seen.emplace_back(point); });
    EXPECT_FALSE(transcribe::transcription_coordinator::transcribe_path_for_content_with_hints("/orvane-private-audio/a.wav",
                                                                                   content, config, {}));
    EXPECT_TRUE(seen.empty());
  }
}

TEST(Routing, CapabilityTokensAreRefusedForEveryContentType) {
  using transcribe::transcription_coordinator::ContentType;
  config::Config config;
  for (auto content : {ContentType::Meeting, ContentType::Memo, ContentType::Dictation, ContentType::Note}) {
    const auto r = transcribe::transcription_coordinator::transcribe_path_for_content_with_hints(
        "/orvane-private-audio/abc.wav", content, config, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "unsupported audio format: private audio tokens require the typed authorized entry point");
    const auto other = transcribe::transcription_coordinator::transcribe_path_for_content_with_hints(
        "/orvane-private-audio-x/abc.wav", content, config, {});
    ASSERT_FALSE(other);
    EXPECT_TRUE(std::holds_alternative<TranscribeError::Io>(other.error().value));
  }
}

}  // namespace
}  // namespace orvane
