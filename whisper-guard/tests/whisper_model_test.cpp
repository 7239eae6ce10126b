// The random-weight models of scripts/make-whisper-test-model load into whisper.cpp
// with the shape asked for and run a whole transcription; truncated copies are
// refused without a crash, except where whisper.cpp's loader cannot tell.
#include <gtest/gtest.h>
#include <whisper.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "orvane/test_support/env.hpp"
#include "whisper_test_model.hpp"

namespace {

using orvane::test_support::make_whisper_test_model;
using orvane::test_support::TempDir;
using orvane::test_support::WhisperTestModel;

struct ContextFree {
  void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};
using Context = std::unique_ptr<whisper_context, ContextFree>;

Context load(const std::filesystem::path& path) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  return Context(whisper_init_from_file_with_params(path.c_str(), params));
}

std::filesystem::path make_model(const TempDir& dir, const WhisperTestModel& model) {
  auto path = dir / ("model-" + model.preset + "-" + std::to_string(model.seed) + ".bin");
  auto made = make_whisper_test_model(path, model);
  EXPECT_TRUE(made.has_value()) << made.error();
  return path;
}

std::vector<char> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> tone(double hz, int samples) {
  std::vector<float> audio(samples);
  for (int i = 0; i < samples; ++i)
    audio[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / WHISPER_SAMPLE_RATE));
  return audio;
}

TEST(GeneratedModel, LoadsWithTheShapeAskedFor) {
  struct Case {
    WhisperTestModel model;
    int state, heads, layers;
    int n_vocab;
    bool multilingual;
    const char* type;  // whisper.cpp names a model by its encoder depth
  };
  const Case cases[] = {
      {{.preset = "test"}, 64, 2, 2, 51864, false, "unknown"},
      {{.preset = "test", .multilingual = true}, 64, 2, 2, 51865, true, "unknown"},
      {{.preset = "tiny"}, 384, 6, 4, 51864, false, "tiny"},
      {{.preset = "test", .text_ctx = 64}, 64, 2, 2, 51864, false, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model.preset + (c.multilingual ? " multilingual" : " English") + ", text context " +
                 std::to_string(c.model.text_ctx));
    TempDir dir;
    Context ctx = load(make_model(dir, c.model));
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(whisper_model_n_vocab(ctx.get()), c.n_vocab);
    EXPECT_EQ(whisper_is_multilingual(ctx.get()), c.multilingual ? 1 : 0);
    EXPECT_EQ(whisper_model_n_audio_ctx(ctx.get()), 1500);
    EXPECT_EQ(whisper_model_n_text_ctx(ctx.get()), c.model.text_ctx);
    EXPECT_EQ(whisper_model_n_mels(ctx.get()), 80);
    EXPECT_EQ(whisper_model_ftype(ctx.get()), 1);  // f16 matrices
    for (int state : {whisper_model_n_audio_state(ctx.get()), whisper_model_n_text_state(ctx.get())})
      EXPECT_EQ(state, c.state);
    for (int heads : {whisper_model_n_audio_head(ctx.get()), whisper_model_n_text_head(ctx.get())})
      EXPECT_EQ(heads, c.heads);
    for (int layers : {whisper_model_n_audio_layer(ctx.get()), whisper_model_n_text_layer(ctx.get())})
      EXPECT_EQ(layers, c.layers);
    EXPECT_STREQ(whisper_model_type_readable(ctx.get()), c.type);

    // The vocabulary covers any ASCII prompt, so tests can pass initial prompts.
    std::vector<whisper_token> tokens(64);
    EXPECT_GT(whisper_tokenize(ctx.get(), "Hello, Pellum 42!", tokens.data(), static_cast<int>(tokens.size())), 0);
  }
}

TEST(GeneratedModel, TranscribesOneSecondOfTone) {
  struct Case {
    bool multilingual;
    const char* language;  // "auto" runs language detection first
    float temperature;     // above zero, sampling with several decoders
  };
  const Case cases[] = {
      {false, "en", 0.0f},
      {true, "auto", 0.5f},
  };
  const std::vector<float> audio = tone(440.0, WHISPER_SAMPLE_RATE);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    TempDir dir;
    Context ctx = load(make_model(dir, {.multilingual = c.multilingual}));
    ASSERT_NE(ctx, nullptr);

    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = 2;
    params.language = c.language;
    params.temperature = c.temperature;
    // Random weights fail every fallback threshold, and each fallback only repeats
    // the same work hotter: one pass proves the pipeline at a tenth of the cost.
    params.temperature_inc = 0.0f;
    params.print_progress = false;

    ASSERT_EQ(whisper_full(ctx.get(), params, audio.data(), static_cast<int>(audio.size())), 0);
    const int segments = whisper_full_n_segments(ctx.get());
    EXPECT_GE(segments, 0);
    EXPECT_GE(whisper_full_lang_id(ctx.get()), 0);
    for (int i = 0; i < segments; ++i) {
      EXPECT_NE(whisper_full_get_segment_text(ctx.get(), i), nullptr);
      EXPECT_LE(whisper_full_get_segment_t0(ctx.get(), i), whisper_full_get_segment_t1(ctx.get(), i));
    }
  }
}

TEST(GeneratedModel, TheSeedDecidesEveryByte) {
  TempDir dir;
  auto first = read_bytes(make_model(dir, {.seed = 7}));
  auto again = read_bytes(make_model(dir, {.seed = 7}));
  auto other = read_bytes(make_model(dir, {.seed = 8}));
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first == again);
  EXPECT_EQ(first.size(), other.size());
  EXPECT_FALSE(first == other);
}

// A copy of `model` holding only its first `size` bytes.
std::filesystem::path truncated_copy(const TempDir& dir, const std::vector<char>& model, std::size_t size) {
  auto path = dir / ("cut-" + std::to_string(size) + ".bin");
  std::ofstream(path, std::ios::binary).write(model.data(), static_cast<std::streamsize>(size));
  return path;
}

TEST(TruncatedModel, CutAmongTheTensorsIsRefused) {
  TempDir dir;
  auto model = read_bytes(make_model(dir, {}));
  ASSERT_FALSE(model.empty());
  for (double kept : {0.25, 0.5, 0.75}) {
    auto size = static_cast<std::size_t>(kept * static_cast<double>(model.size()));
    EXPECT_EQ(load(truncated_copy(dir, model, size)), nullptr) << size << " of " << model.size() << " bytes";
  }
}

// whisper.cpp 1.9.1 counts a tensor whose data runs short as loaded, and takes a
// file that ends before its first tensor for an "empty model for testing". A
// model file must therefore be checked (size, digest) before it reaches the
// loader; when this test fails, the loader has learned to check for itself.
TEST(TruncatedModel, LoaderTakesACutAtEitherEnd) {
  TempDir dir;
  auto model = read_bytes(make_model(dir, {}));
  ASSERT_FALSE(model.empty());
  // 1,000 bytes end inside the mel filters, after the hyperparameters.
  for (std::size_t size : {std::size_t{1000}, model.size() - 1})
    EXPECT_NE(load(truncated_copy(dir, model, size)), nullptr) << size << " of " << model.size() << " bytes";
}

}  // namespace
