// Proves the two native dependencies from .deps load and run: whisper.cpp answers
// with its build facts, and ONNX Runtime runs the real Silero VAD model on a
// second of generated audio.
#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>
#include <whisper.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

TEST(DepsSmoke, WhisperLibraryLoads) {
  const char* info = whisper_print_system_info();
  ASSERT_NE(info, nullptr);
  EXPECT_NE(std::string(info).find("CPU"), std::string::npos) << info;
  whisper_context_params params = whisper_context_default_params();
  // Loading a missing model must fail cleanly, not crash.
  EXPECT_EQ(whisper_init_from_file_with_params("/nonexistent/ggml-none.bin", params), nullptr);
}

// Runs Silero VAD over `audio` in 512-sample windows and returns the speech probabilities.
std::vector<float> run_vad(Ort::Session& session, const std::vector<float>& audio) {
  constexpr int64_t window = 512;
  Ort::MemoryInfo mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::vector<float> state(2 * 1 * 128, 0.0f);
  int64_t rate = 16000;
  std::vector<float> probs;
  for (size_t at = 0; at + window <= audio.size(); at += window) {
    std::vector<float> chunk(audio.begin() + at, audio.begin() + at + window);
    std::array<int64_t, 2> in_shape{1, window};
    std::array<int64_t, 3> state_shape{2, 1, 128};
    std::array<Ort::Value, 3> inputs{
        Ort::Value::CreateTensor<float>(mem, chunk.data(), chunk.size(), in_shape.data(), in_shape.size()),
        Ort::Value::CreateTensor<float>(mem, state.data(), state.size(), state_shape.data(), state_shape.size()),
        Ort::Value::CreateTensor<int64_t>(mem, &rate, 1, nullptr, 0)};
    const char* in_names[] = {"input", "state", "sr"};
    const char* out_names[] = {"output", "stateN"};
    auto outputs = session.Run(Ort::RunOptions{nullptr}, in_names, inputs.data(), 3, out_names, 2);
    probs.push_back(outputs[0].GetTensorData<float>()[0]);
    const float* next = outputs[1].GetTensorData<float>();
    std::copy(next, next + state.size(), state.begin());
  }
  return probs;
}

TEST(DepsSmoke, OnnxRuntimeRunsSileroVad) {
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "deps-smoke");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  Ort::Session session(env, PELLUM_DEPS_DIR "/models/silero-vad/weights/silero_vad.onnx", options);

  std::vector<float> silence(16000, 0.0f);
  std::vector<float> tone(16000);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 220.0 * i / 16000.0));

  for (const auto* audio : {&silence, &tone}) {
    auto probs = run_vad(session, *audio);
    ASSERT_EQ(probs.size(), 31u);
    for (float p : probs) {
      EXPECT_GE(p, 0.0f);
      EXPECT_LE(p, 1.0f);
    }
  }
  // Digital silence is never speech.
  for (float p : run_vad(session, silence)) EXPECT_LT(p, 0.1f);
}

}  // namespace
