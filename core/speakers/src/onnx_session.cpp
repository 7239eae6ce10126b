#include "onnx_session.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <onnxruntime_session_options_config_keys.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/speakers/diarize_models.hpp"

#include "model_file.hpp"

namespace orvane::speakers::diarize::onnx {

Ort::Env& env() {
  static Ort::Env process_env(ORT_LOGGING_LEVEL_ERROR, "orvane-diarize");
  return process_env;
}

Ort::SessionOptions session_options() {
  Ort::SessionOptions options;
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  options.SetIntraOpNumThreads(1);
  options.SetInterOpNumThreads(1);
  // A pool thread that spins between operators burns a core another engine (or the
  // user) needs; blocking costs microseconds per hand-off, nothing next to a model run.
  options.AddConfigEntry(kOrtSessionOptionsConfigAllowIntraOpSpinning, "0");
  options.AddConfigEntry(kOrtSessionOptionsConfigAllowInterOpSpinning, "0");
  return options;
}

namespace {

// A name under /proc for the descriptor the check opened, when it names that very file:
// the runtime reads a file it opens by name faster than a copy of its bytes (a tenth
// of a second on community-1's embedding model), and this name cannot lead elsewhere.
std::optional<std::string> name_of(const CheckedModel& checked) {
  std::string name = fmt::format("/proc/self/fd/{}", checked.fd.get());
  struct stat named {}, held {};
  if (::stat(name.c_str(), &named) != 0 || ::fstat(checked.fd.get(), &held) != 0) return std::nullopt;
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) return std::nullopt;
  return name;
}

}  // namespace

std::expected<Ort::Session, std::string> open_session(const std::filesystem::path& model_file) {
  auto checked = open_model_file(model_file);
  if (!checked) return std::unexpected(diarize_failed(std::move(checked.error())).text());
  try {
    if (const auto name = name_of(*checked)) return Ort::Session(env(), name->c_str(), session_options());
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // Without /proc the file's bytes, read through a descriptor of their own checking.
  auto bytes = read_model_file(model_file);
  if (!bytes) return std::unexpected(bytes.error().text());
  try {
    return Ort::Session(env(), bytes->data(), bytes->size(), session_options());
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

namespace {

template <class Get>
std::vector<std::string> names(std::size_t count, Get get) {
  Ort::AllocatorWithDefaultOptions allocator;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(get(i, allocator).get());
  return out;
}

}  // namespace

std::vector<std::string> input_names(const Ort::Session& session) {
  return names(session.GetInputCount(), [&](std::size_t i, auto& a) { return session.GetInputNameAllocated(i, a); });
}

std::vector<std::string> output_names(const Ort::Session& session) {
  return names(session.GetOutputCount(), [&](std::size_t i, auto& a) { return session.GetOutputNameAllocated(i, a); });
}

namespace testing {
RunHook& run_hook() {
  static RunHook hook;
  return hook;
}
}  // namespace testing

std::expected<FloatTensor, std::string> run_one(Ort::Session& session, const Ort::RunOptions& options,
                                                const std::string& input_name, std::vector<std::int64_t> shape,
                                                const float* data, std::size_t count,
                                                const std::string& output_name, const std::string& missing) {
  const std::vector<std::string> outputs = output_names(session);
  if (std::find(outputs.begin(), outputs.end(), output_name) == outputs.end()) return std::unexpected(missing);
  Ort::Value input{nullptr};
  try {
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The runtime only reads the input; its API takes a mutable pointer.
    input = Ort::Value::CreateTensor<float>(memory, const_cast<float*>(data), count, shape.data(), shape.size());
  } catch (const Ort::Exception& e) {
    return std::unexpected(fmt::format("tensor prep: {}", e.what()));
  }
  if (const auto& hook = testing::run_hook()) hook(input_name, shape, std::span<const float>(data, count));
  std::vector<Ort::Value> results;
  try {
    const char* in = input_name.c_str();
    const char* out = output_name.c_str();
    results = session.Run(options, &in, &input, 1, &out, 1);
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (results.empty() || !results[0]) return std::unexpected(missing);
  try {
    const Ort::TensorTypeAndShapeInfo info = results[0].GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      return std::unexpected(std::string("tensor extract: the output is not a float tensor"));
    }
    FloatTensor tensor;
    tensor.shape = info.GetShape();
    std::size_t elements = 1;
    for (const std::int64_t d : tensor.shape) elements *= static_cast<std::size_t>(std::max<std::int64_t>(d, 0));
    const float* values = results[0].GetTensorData<float>();
    tensor.values.assign(values, values + elements);
    return tensor;
  } catch (const Ort::Exception& e) {
    return std::unexpected(fmt::format("tensor extract: {}", e.what()));
  }
}

}  // namespace orvane::speakers::diarize::onnx
