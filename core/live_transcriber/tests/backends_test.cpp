// Which engine and model a live transcriber uses: the backend decision table with its
// warnings and notes, the live model path rules on small files in a temporary model
// directory, and the session's one model load on a random-weight Whisper model.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/config/config.hpp"
#include "orvane/live_transcriber/backends.hpp"
#include "orvane/live_transcriber/worker.hpp"
#include "orvane/test_support/env.hpp"
#include "whisper_test_model.hpp"

namespace orvane::live_transcriber {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::LogCapture;
using orvane::test_support::ScopedEnv;
using orvane::test_support::TempDir;

constexpr std::uint64_t turbo_size = 574'041'195;

// The step-log lines of one step, in order.
std::vector<nlohmann::json> backend_log_lines(std::string_view step) {
  std::vector<nlohmann::json> out;
  std::ifstream in(base::logging::log_path());
  for (std::string line; std::getline(in, line);) {
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded() && parsed.value("step", "") == step) out.push_back(std::move(parsed));
  }
  return out;
}

void sized_file(const fs::path& path, std::uint64_t size) {
  std::ofstream(path, std::ios::binary).put('x');
  fs::resize_file(path, size);  // sparse: only metadata is looked at
}

class BackendsTest : public ::testing::Test {
 protected:
  BackendsTest() {
    fs::create_directories(models_);
    config_.transcription.model_path = models_;
  }
  TempDir home_;
  ScopedEnv data_{"ORVANE_DATA_DIR", home_.path().string()};
  fs::path models_ = home_.path() / "models";
  config::Config config_;
};

// ---- A: backend decision ---------------------------------------------------------------------

struct BackendCase {
  std::string backend;
  std::string engine;
  std::string effective;
  std::string standalone;  // resolved_standalone_backend
  std::string warning;     // "" none, "W-A", "W-P"
  std::string note;        // "" none, "N-A", "N-P", "N-U"
};

const std::string na_note =
    "live_transcript.backend retained apple-speech, but Apple Speech the signed Apple Speech secure private audio "
    "byte-transport service is unavailable or untrusted; using sealed local Whisper for recording sidecar";
const std::string np_note =
    "live_transcript.backend retained parakeet, but Parakeet unavailable because the Parakeet process cannot receive "
    "secure private audio on this platform; using whisper for recording sidecar";
const std::string wp_message =
    "parakeet cannot receive secure private audio in this runtime; live transcription uses whisper (see "
    "docs/architecture/parakeet.md#scope)";
const std::string wa_message =
    "the authenticated apple-speech byte-transport service is unavailable or untrusted; live transcript uses sealed "
    "local Whisper for this session";

TEST_F(BackendsTest, DecisionTable) {
  const std::vector<BackendCase> cases = {
      {"inherit", "auto", "whisper", "whisper", "", ""},
      {"", "AUTO", "whisper", "whisper", "", ""},
      {"  Inherit ", "whisper", "whisper", "whisper", "", ""},
      {"inherit", "Apple-Speech", "apple-speech", "whisper", "W-A", "N-A"},
      {"inherit", "parakeet", "parakeet", "whisper", "W-P", "N-P"},
      {"inherit", "vosk", "vosk", "vosk", "", "N-U"},
      {"Whisper", "parakeet", "Whisper", "Whisper", "", ""},
      {"apple-speech", "whisper", "apple-speech", "whisper", "W-A", "N-A"},
      {"APPLE-SPEECH", "whisper", "APPLE-SPEECH", "whisper", "W-A", "N-A"},
      {"PARAKEET", "auto", "PARAKEET", "whisper", "W-P", "N-P"},
      {" apple-speech", "auto", " apple-speech", " apple-speech", "", "N-U"},
      {"auto", "whisper", "auto", "auto", "", "N-U"},
      {" whisper", "auto", " whisper", " whisper", "", "N-U"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("backend '" + c.backend + "' engine '" + c.engine + "'");
    config_.live_transcript.backend = c.backend;
    config_.transcription.engine = c.engine;
    const std::string effective = config_.effective_live_transcript_backend();
    EXPECT_EQ(effective, c.effective);
    EXPECT_EQ(resolved_standalone_backend(config_), c.standalone);

    std::optional<std::string> expected_note;
    if (c.note == "N-A") expected_note = na_note;
    if (c.note == "N-P") expected_note = np_note;
    if (c.note == "N-U")
      expected_note =
          "live_transcript.backend resolved to unsupported recording-sidecar backend '" + c.effective + "'; using whisper";
    EXPECT_EQ(recording_sidecar_backend_note(effective), expected_note);

    const auto before = backend_log_lines("live_transcript_scope").size();
    ::testing::internal::CaptureStderr();
    warn_standalone_backend_scope(effective);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const auto lines = backend_log_lines("live_transcript_scope");
    if (c.warning.empty()) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(lines.size(), before);
      continue;
    }
    const std::string& message = c.warning == "W-P" ? wp_message : wa_message;
    EXPECT_EQ(err, "[pellum] " + message + "\n");
    ASSERT_EQ(lines.size(), before + 1);
    const auto& line = lines.back();
    EXPECT_EQ(line["level"], "warn");
    EXPECT_EQ(line["file"], "");
    EXPECT_EQ(line["message"], message);
    EXPECT_EQ(line["extra"], (nlohmann::json{{"engine", c.effective},
                                             {"source", "standalone"},
                                             {"doc_ref", "docs/architecture/parakeet.md#scope"}}));
    EXPECT_TRUE(line.contains("ts"));
  }
}

TEST_F(BackendsTest, StandaloneWarningIsADiagnosticToo) {
  LogCapture log("orvane_core::live_transcriber");
  ::testing::internal::CaptureStderr();
  warn_standalone_backend_scope("Parakeet");
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.count_containing("warning " + wp_message), 1u);
  EXPECT_EQ(log.count_containing("engine=Parakeet"), 1u);
  EXPECT_EQ(log.count_containing("source=standalone"), 1u);
}

// ---- B: live model path ----------------------------------------------------------------------

TEST_F(BackendsTest, ShortTurboWithSmallInstalledFallsBackToSmall) {
  config_.transcription.model = "large-v3-turbo-q5_0";
  sized_file(models_ / "ggml-large-v3-turbo-q5_0.bin", turbo_size - 1);
  sized_file(models_ / "ggml-small.bin", 10);
  ::testing::internal::CaptureStderr();
  auto path = resolve_live_model_path(config_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, models_ / "ggml-small.bin");
  const auto lines = backend_log_lines("live_model_fallback");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "warn");
  EXPECT_EQ(lines[0]["extra"], (nlohmann::json{{"requested", "large-v3-turbo-q5_0"}, {"effective", "small"}}));
  EXPECT_NE(err.find("large-v3-turbo-q5_0 is not installed or its download is incomplete"), std::string::npos);
}

TEST_F(BackendsTest, ShortTurboWithoutSmallIsReturnedAsItIs) {
  config_.transcription.model = " large-v3-turbo-q5_0 ";
  sized_file(models_ / "ggml-large-v3-turbo-q5_0.bin", turbo_size - 1);
  auto path = resolve_live_model_path(config_);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, models_ / "ggml-large-v3-turbo-q5_0.bin");
  EXPECT_TRUE(backend_log_lines("live_model_fallback").empty());
}

TEST_F(BackendsTest, TurboUnderItsOtherNamesAndMissing) {
  config_.transcription.model = "large-v3-turbo-q5_0";
  sized_file(models_ / "whisper-large-v3-turbo-q5_0.bin", 5);
  auto other = resolve_live_model_path(config_);
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, models_ / "whisper-large-v3-turbo-q5_0.bin");

  fs::remove(models_ / "whisper-large-v3-turbo-q5_0.bin");
  auto missing = resolve_live_model_path(config_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Transcription model not found. Expected model file \"ggml-large-v3-turbo-q5_0.bin\" in " +
                                        models_.string() +
                                        ".\n\nTo fix this, run:\n\n    pellum setup --model large-v3-turbo-q5_0\n");
}

TEST_F(BackendsTest, AnInstalledTurboModelIsPickedOverTheDictationModel) {
  config_.transcription.model = "small";
  sized_file(models_ / "ggml-large-v3-turbo-q5_0.bin", turbo_size);
  sized_file(models_ / "ggml-mydict.bin", 10);
  config_.dictation.model = "mydict";
  auto path = resolve_live_model_path(config_);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, models_ / "ggml-large-v3-turbo-q5_0.bin");

  // An explicit live model wins over it.
  sized_file(models_ / "ggml-mine.bin", 10);
  config_.live_transcript.model = "mine";
  auto explicit_model = resolve_live_model_path(config_);
  ASSERT_TRUE(explicit_model);
  EXPECT_EQ(*explicit_model, models_ / "ggml-mine.bin");
  EXPECT_TRUE(backend_log_lines("live_model_downgrade").empty());
}

TEST_F(BackendsTest, AMissingExplicitModelIsDowngradedToTheDictationModel) {
  config_.live_transcript.model = "medium";
  config_.dictation.model = "mydict";
  sized_file(models_ / "ggml-mydict.bin", 10);
  ::testing::internal::CaptureStderr();
  auto path = resolve_live_model_path(config_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, models_ / "ggml-mydict.bin");
  const std::string message =
      "live transcript model \"medium\" was not found, so live transcription used the dictation model \"mydict\" "
      "instead. Run `pellum setup --model medium` to install it, or set live_transcript.model to a model you already "
      "have.";
  EXPECT_NE(err.find("[pellum] " + message + "\n"), std::string::npos) << err;
  const auto lines = backend_log_lines("live_model_downgrade");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "warn");
  EXPECT_EQ(lines[0]["message"], message);
  EXPECT_EQ(lines[0]["extra"], (nlohmann::json{{"requested", "medium"},
                                               {"resolved", (models_ / "ggml-mydict.bin").string()},
                                               {"fallback", "mydict"}}));
}

TEST_F(BackendsTest, AnExplicitModelFoundByNameIsNoDowngrade) {
  config_.dictation.model = "mydict";
  sized_file(models_ / "mydict.bin", 10);
  sized_file(models_ / "whisper-tiny-custom.bin", 10);
  config_.live_transcript.model = "tiny-custom";
  auto path = resolve_live_model_path(config_);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, models_ / "whisper-tiny-custom.bin");

  // A path given as the model is returned when it exists.
  const fs::path elsewhere = home_.path() / "elsewhere.bin";
  sized_file(elsewhere, 10);
  config_.live_transcript.model = elsewhere.string();
  path = resolve_live_model_path(config_);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, elsewhere);
  EXPECT_TRUE(backend_log_lines("live_model_downgrade").empty());
}

TEST_F(BackendsTest, AnExplicitModelWithNoDictationModelEither) {
  config_.live_transcript.model = "medium";
  config_.dictation.model = "mydict";
  auto path = resolve_live_model_path(config_);
  ASSERT_FALSE(path);
  EXPECT_NE(path.error().text().find("ggml-medium.bin"), std::string::npos) << path.error().text();
}

TEST_F(BackendsTest, TheDictationModelWhenNothingElseApplies) {
  config_.dictation.model = "mydict";
  sized_file(models_ / "ggml-mydict.bin", 10);
  auto path = resolve_live_model_path(config_);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, models_ / "ggml-mydict.bin");

  fs::remove(models_ / "ggml-mydict.bin");
  config_.transcription.model = "small";
  auto missing = resolve_live_model_path(config_);
  ASSERT_FALSE(missing);
  const std::string dictation_text = "Expected model file \"ggml-mydict.bin\" in " + models_.string() +
                                     ".\n\nTo fix this, run:\n\n    pellum setup --model mydict\n";
  EXPECT_EQ(missing.error().text(),
            "Transcription model not found. live transcript resolved to the dictation model \"mydict\" because "
            "live_transcript.model is empty. Note that it does NOT inherit transcription.model (currently \"small\"): "
            "live transcription is real-time and wants a small fast model.\n\n" +
                dictation_text + "\nAlternatively set live_transcript.model to a model you already have.");
}

TEST_F(BackendsTest, ATruncatedDictationModelIsReturnedUnchanged) {
  config_.dictation.model = "tiny";
  sized_file(models_ / "ggml-tiny.bin", 10);
  auto path = resolve_live_model_path(config_);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().text().find("live transcript resolved"), std::string::npos) << path.error().text();
}

// ---- C: the session's model ------------------------------------------------------------------

class LiveContextTest : public BackendsTest {
 protected:
  static void SetUpTestSuite() {
    model_dir_ = new TempDir;
    auto made = orvane::test_support::make_whisper_test_model(*model_dir_ / "ggml-test.bin", {});
    ASSERT_TRUE(made) << made.error();
  }
  static void TearDownTestSuite() { delete model_dir_; }
  static TempDir* model_dir_;
};
TempDir* LiveContextTest::model_dir_ = nullptr;

TEST_F(LiveContextTest, LoadsOnceAndKeepsIt) {
  fs::copy_file(*model_dir_ / "ggml-test.bin", models_ / "ggml-test.bin");
  config_.live_transcript.model = "test";
  LogCapture log("orvane_core::live_transcriber");
  LiveWhisperSlot slot;
  auto first = ensure_live_whisper_context(slot, config_);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(slot);
  EXPECT_TRUE(*first);
  EXPECT_EQ(log.count_containing("loading whisper model for live transcript fallback"), 1u);

  // Nothing is resolved or loaded again, even with the file gone.
  fs::remove(models_ / "ggml-test.bin");
  auto second = ensure_live_whisper_context(slot, config_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->get(), first->get());
  EXPECT_EQ(log.count_containing("loading whisper model"), 1u);
}

TEST_F(LiveContextTest, AFailedLoadLeavesTheSlotEmptyAndIsTriedAgain) {
  config_.live_transcript.model = "test";
  std::ofstream(models_ / "ggml-test.bin") << "not a model";
  LogCapture log("orvane_core::live_transcriber");
  LiveWhisperSlot slot;
  auto failed = ensure_live_whisper_context(slot, config_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("failed to load whisper model: ")) << failed.error().text();
  EXPECT_FALSE(slot);

  fs::remove(models_ / "ggml-test.bin");
  fs::copy_file(*model_dir_ / "ggml-test.bin", models_ / "ggml-test.bin");
  auto loaded = ensure_live_whisper_context(slot, config_);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_TRUE(slot);
  EXPECT_EQ(log.count_containing("loading whisper model for live transcript fallback"), 2u);

  // No model anywhere: the resolution's error, the slot untouched.
  LiveWhisperSlot empty;
  config_.live_transcript.model = "absent";
  config_.dictation.model = "absent-too";
  auto missing = ensure_live_whisper_context(empty, config_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("Transcription model not found. ")) << missing.error().text();
  EXPECT_FALSE(empty);
}

TEST_F(LiveContextTest, APathThatIsNotUtf8IsRefused) {
  const fs::path odd = home_.path() / "mod\xff" "els";
  fs::create_directories(odd);
  fs::copy_file(*model_dir_ / "ggml-test.bin", odd / "ggml-test.bin");
  config_.transcription.model_path = odd;
  config_.live_transcript.model = "test";
  LiveWhisperSlot slot;
  auto refused = ensure_live_whisper_context(slot, config_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "failed to load whisper model: invalid path");
  EXPECT_FALSE(slot);
  auto sidecar = load_sidecar_model(config_);
  ASSERT_FALSE(sidecar);
  EXPECT_EQ(sidecar.error().text(), "failed to load whisper model: invalid path");
}

// The sidecar's own load and the product decoder over the random-weight model.
TEST_F(LiveContextTest, TheSidecarModelAndTheWhisperDecoder) {
  fs::copy_file(*model_dir_ / "ggml-test.bin", models_ / "ggml-test.bin");
  config_.live_transcript.model = "test";
  LogCapture log("orvane_core::live_transcriber");
  auto context = load_sidecar_model(config_);
  ASSERT_TRUE(context) << context.error().text();
  EXPECT_TRUE(*context);
  EXPECT_EQ(log.count_containing("loading whisper model for recording sidecar"), 1u);

  const LiveDecoder decoder = whisper_decoder();
  const std::vector<float> short_audio(15'999, 0.1f);
  EXPECT_FALSE(decoder.transcribe(*context, short_audio, "en", nullptr, true)) << "under one second";

  std::ofstream(models_ / "ggml-test.bin", std::ios::trunc) << "not a model";
  auto broken = decoder.load(config_);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("failed to load whisper model: ")) << broken.error().text();
}

}  // namespace
}  // namespace orvane::live_transcriber
