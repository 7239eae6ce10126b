// Model paths, size checks, the walk that refuses files whisper.cpp would mis-load,
// the catalogue's choices and the 16 kHz WAV writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/storage/sealed_audio.hpp"
#include "orvane/transcribe/model_paths.hpp"
#include "orvane/transcribe/speech_models.hpp"
#include "orvane/test_support/env.hpp"
#include "whisper_test_model.hpp"

namespace orvane::transcribe {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::TempDir;

void sparse(const fs::path& path, std::uint64_t size) {
  std::ofstream(path).close();
  fs::resize_file(path, size);
}

config::Config config_in(const fs::path& dir) {
  config::Config config;
  config.transcription.model_path = dir;
  return config;
}

std::string shown(const std::expected<fs::path, TranscribeError>& r) {
  return r ? r->string() : "error: " + r.error().text();
}

TEST(ModelPaths, CandidatesInOrder) {
  TempDir dir;
  const config::Config config = config_in(dir.path());
  sparse(dir / "whisper-small.bin", 10);
  EXPECT_EQ(shown(resolve_model_path("small", config)), (dir / "whisper-small.bin").string());
  sparse(dir / "ggml-small.bin", 461'373'440);
  EXPECT_EQ(shown(resolve_model_path("small", config)), (dir / "ggml-small.bin").string());
  sparse(dir / "elsewhere.bin", 5);
  EXPECT_EQ(shown(resolve_model_path((dir / "elsewhere.bin").string(), config)), (dir / "elsewhere.bin").string());
  sparse(dir / "ggml-custom.bin", 5);
  EXPECT_EQ(shown(resolve_model_path("custom", config)), (dir / "ggml-custom.bin").string());
}

TEST(ModelPaths, MissingAndTruncated) {
  TempDir dir;
  config::Config config = config_in(dir.path());
  const auto missing = resolve_model_path("tiny", config);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Transcription model not found. Expected model file \"ggml-tiny.bin\" in " +
                                        dir.path().string() +
                                        ".\n\nTo fix this, run:\n\n    pellum setup --model tiny\n");

  sparse(dir / "ggml-small.bin", 300ull << 20);
  const auto short_small = resolve_model_path("small", config);
  ASSERT_FALSE(short_small);
  EXPECT_NE(short_small.error().text().find("file is 300 MB but the small model should be at least 440 MB"),
            std::string::npos);
  sparse(dir / "ggml-large-v3-turbo-q5_0.bin", 574'041'194);
  const auto short_large = resolve_model_path("large-v3-turbo-q5_0", config);
  ASSERT_FALSE(short_large);
  EXPECT_NE(short_large.error().text().find("file is 547 MB but the large-v3-turbo-q5_0 model should be at least 547 MB"),
            std::string::npos);

  // Live model missing: the dictation model stands in; both missing: about the live one.
  config.dictation.model = "custom";
  sparse(dir / "ggml-custom.bin", 5);
  EXPECT_EQ(shown(resolve_model_path_by_name("nope", config)), (dir / "ggml-custom.bin").string());
  config.dictation.model = "absent";
  const auto neither = resolve_model_path_by_name("nope", config);
  ASSERT_FALSE(neither);
  EXPECT_NE(neither.error().text().find("ggml-nope.bin"), std::string::npos);
}

class ModelWalk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    auto made = orvane::test_support::make_whisper_test_model(*dir_ / "ggml-test.bin", {});
    ASSERT_TRUE(made) << made.error();
    made = orvane::test_support::make_whisper_test_model(*dir_ / "ggml-f32.bin", {.all_f32 = true});
    ASSERT_TRUE(made) << made.error();
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path copy_cut(std::uint64_t size) {
    const fs::path out = *dir_ / ("cut-" + std::to_string(size) + ".bin");
    fs::copy_file(*dir_ / "ggml-test.bin", out, fs::copy_options::overwrite_existing);
    fs::resize_file(out, size);
    return out;
  }
  static TempDir* dir_;
};
TempDir* ModelWalk::dir_ = nullptr;

TEST_F(ModelWalk, AcceptsTheWholeModel) {
  auto checked = open_checked_whisper_model(*dir_ / "ggml-test.bin");
  ASSERT_TRUE(checked) << checked.error().text();
  EXPECT_TRUE(checked->load_path().starts_with("/proc/self/fd/"));
}

TEST_F(ModelWalk, RefusesEveryCutAndAnAllF32Model) {
  const auto size = fs::file_size(*dir_ / "ggml-test.bin");
  for (std::uint64_t cut : {std::uint64_t{1000}, size / 4, size / 2, 3 * size / 4, size - 1}) {
    const auto checked = open_checked_whisper_model(copy_cut(cut));
    EXPECT_FALSE(checked) << cut;
  }
  const auto grown = copy_cut(size + 1);
  EXPECT_FALSE(open_checked_whisper_model(grown));
  const auto f32 = open_checked_whisper_model(*dir_ / "ggml-f32.bin");
  ASSERT_FALSE(f32);
  EXPECT_NE(f32.error().text().find("ftype 0"), std::string::npos);
}

TEST_F(ModelWalk, RefusesLinksAndHardLinkedFiles) {
  fs::create_symlink(*dir_ / "ggml-test.bin", *dir_ / "link.bin");
  EXPECT_FALSE(open_checked_whisper_model(*dir_ / "link.bin"));
  fs::create_hard_link(*dir_ / "ggml-f32.bin", *dir_ / "hard.bin");
  EXPECT_FALSE(open_checked_whisper_model(*dir_ / "hard.bin"));
  fs::remove(*dir_ / "hard.bin");
}

TEST(VadModelFile, MustHaveItsPinnedSize) {
  TempDir dir;
  sparse(dir / "ggml-silero-v6.2.0.bin", 885'097);
  EXPECT_FALSE(open_checked_vad_model(dir / "ggml-silero-v6.2.0.bin"));
  sparse(dir / "ggml-silero-v6.2.0.bin", 885'098);
  EXPECT_TRUE(open_checked_vad_model(dir / "ggml-silero-v6.2.0.bin"));
}

TEST(SpeechModels, CatalogueAndEffectiveModel) {
  ASSERT_EQ(speech_models::SPEECH_MODELS.size(), 4u);
  EXPECT_TRUE(speech_models::SPEECH_MODELS[0].pinned());
  const auto unpinned = speech_models::PinnedFile::of(speech_models::SPEECH_MODELS[1]);
  ASSERT_FALSE(unpinned);
  EXPECT_EQ(unpinned.error().text(), "small has no pinned size and checksum");
  EXPECT_EQ(speech_models::PinnedFile::of(speech_models::SPEECH_MODELS[0], "http://127.0.0.1:1/")->url,
            "http://127.0.0.1:1/ggml-large-v3-turbo-q5_0.bin");

  TempDir dir;
  const std::string large = "large-v3-turbo-q5_0";
  EXPECT_FALSE(speech_models::effective_model(large, dir.path()).fallback_reason);
  sparse(dir / "ggml-small.bin", 1);
  sparse(dir / "ggml-large-v3-turbo-q5_0.bin", 574'041'194);
  const auto fallback = speech_models::effective_model(large, dir.path());
  EXPECT_EQ(fallback.effective, "small");
  EXPECT_EQ(fallback.fallback_reason,
            "large-v3-turbo-q5_0 is not installed or its download is incomplete, so Pellum used small instead");
  EXPECT_EQ(speech_models::effective_model("LARGE-V3-TURBO-Q5_0", dir.path()).effective, "LARGE-V3-TURBO-Q5_0");
  sparse(dir / "ggml-large-v3-turbo-q5_0.bin", 574'041'195);
  EXPECT_EQ(speech_models::effective_model(large, dir.path()).effective, large);
  EXPECT_TRUE(speech_models::has_room_for(dir / "not" / "yet", 0));
}

TEST(SpeechModels, VerifyPinned) {
  TempDir dir;
  std::ofstream(dir / "abc") << "abc";
  speech_models::PinnedFile file{"x", "abc", "", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 3};
  EXPECT_EQ(speech_models::verify_pinned(dir / "abc", file), true);
  file.sha256[0] = 'c';
  EXPECT_EQ(speech_models::verify_pinned(dir / "abc", file), false);
  file.size_bytes = 4;
  EXPECT_EQ(speech_models::verify_pinned(dir / "abc", file), false);
  EXPECT_EQ(speech_models::verify_pinned(dir / "missing", file), false);
}

std::vector<unsigned char> written_wav(std::span<const float> samples) {
  TempDir dir;
  auto audio = storage::sealed_audio::SealedAudio::create_in(dir.path());
  EXPECT_TRUE(audio);
  EXPECT_TRUE(audio->begin_generation());
  auto writer = audio->writer();
  EXPECT_TRUE(writer);
  EXPECT_TRUE(write_wav_16k(std::move(*writer), samples));
  EXPECT_TRUE(audio->seal());
  auto reader = audio->reader();
  std::vector<std::byte> buf(1 << 16);
  std::vector<unsigned char> out;
  while (auto n = reader->read(buf)) {
    if (*n == 0) break;
    for (std::size_t i = 0; i < *n; ++i) out.push_back(static_cast<unsigned char>(buf[i]));
  }
  return out;
}

std::uint32_t u32_at(const std::vector<unsigned char>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(WriteWav16k, HeaderAndSampleConversion) {
  const auto empty = written_wav({});
  ASSERT_EQ(empty.size(), 44u);
  EXPECT_EQ(u32_at(empty, 4), 36u);
  EXPECT_EQ(u32_at(empty, 40), 0u);
  EXPECT_EQ(u32_at(empty, 24), 16000u);

  const float samples[] = {1.0f, -1.0f, -1.5f, 0.99999f, std::nanf("")};
  const auto wav = written_wav(samples);
  ASSERT_EQ(wav.size(), 44u + 10u);
  auto at = [&](std::size_t i) { return static_cast<std::int16_t>(wav[44 + 2 * i] | (wav[45 + 2 * i] << 8)); };
  EXPECT_EQ(at(0), 32767);
  EXPECT_EQ(at(1), -32767);
  EXPECT_EQ(at(2), -32768);
  EXPECT_EQ(at(3), 32766);
  EXPECT_EQ(at(4), 0);
}

}  // namespace
}  // namespace orvane::transcribe
