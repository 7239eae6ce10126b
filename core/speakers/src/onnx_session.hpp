// ONNX Runtime as diarization uses it: one process-wide environment, sessions made
// from a checked model file (read by the runtime through the descriptor the check
// opened, or from its bytes where /proc is missing) with one thread each for operators
// and graph execution, and the model's declared names. Runtime exceptions stop here and become
// their message.
//
// One thread: a model runs on the caller's thread, so no pool thread exists to spin or
// to sleep, the scores do not depend on how many cores a machine has, and
// a run leaves the other cores to whatever runs beside it (a recording being
// transcribed, the user's own work).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <onnxruntime_cxx_api.h>

namespace orvane::speakers::diarize::onnx {

Ort::Env& env();

// The options every diarization session is made with (the benchmark's reference
// sessions too): full graph optimisation, one thread each, and pool threads that wait
// passively should there ever be more than one.
Ort::SessionOptions session_options();

std::expected<Ort::Session, std::string> open_session(const std::filesystem::path& model_file);

std::vector<std::string> input_names(const Ort::Session& session);
std::vector<std::string> output_names(const Ort::Session& session);

// Runs with one float input and fetches one output by name. "missing" when the
// session has no output of that name after the run.
struct FloatTensor {
  std::vector<float> values;
  std::vector<std::int64_t> shape;
};
std::expected<FloatTensor, std::string> run_one(Ort::Session& session, const Ort::RunOptions& options,
                                                const std::string& input_name, std::vector<std::int64_t> shape,
                                                const float* data, std::size_t count,
                                                const std::string& output_name, const std::string& missing);

namespace testing {
// Sees every input tensor just before it is run (the benchmark replays them).
using RunHook = std::function<void(const std::string& input_name, const std::vector<std::int64_t>& shape,
                                   std::span<const float> data)>;
RunHook& run_hook();
}  // namespace testing

}  // namespace orvane::speakers::diarize::onnx
