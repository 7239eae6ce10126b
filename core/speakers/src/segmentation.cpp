#include "segmentation.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/speakers/wiped_buffer.hpp"

#include "onnx_session.hpp"

namespace orvane::speakers::diarize {

namespace {

std::expected<Ort::Session, std::string> open_checked(const std::filesystem::path& model_file,
                                                      const SegmentationModelSpec& spec) {
  auto session = onnx::open_session(model_file);
  if (!session) return session;
  const std::vector<std::string> inputs = onnx::input_names(*session);
  if (inputs.empty()) return std::unexpected(std::string("segmentation model has no input"));
  if (inputs.front() != spec.input_name) {
    return std::unexpected(
        fmt::format("segmentation model input mismatch: expected '{}', found '{}'", spec.input_name, inputs.front()));
  }
  const std::vector<std::string> outputs = onnx::output_names(*session);
  if (std::find(outputs.begin(), outputs.end(), spec.output_name) == outputs.end()) {
    return std::unexpected(fmt::format("segmentation model output mismatch: expected '{}'", spec.output_name));
  }
  return session;
}

using WindowVisitor = std::function<std::expected<void, std::string>(std::uint64_t window_start, onnx::FloatTensor&)>;

// Runs every window in order; full windows go in place, only the last short one is
// copied into a zero-padded buffer.
std::expected<void, std::string> each_window(std::span<const float> samples, std::uint32_t sample_rate,
                                             const std::filesystem::path& model_file,
                                             const SegmentationModelSpec& spec, const Ort::RunOptions& options,
                                             const WindowVisitor& visit) {
  auto session = open_checked(model_file, spec);
  if (!session) return std::unexpected(session.error());
  const std::size_t window = static_cast<std::size_t>(sample_rate) * 10;
  const std::string input(spec.input_name);
  const std::string output(spec.output_name);
  WipedBuffer<float> padded;
  for (std::size_t start = 0; start < samples.size(); start += window) {
    const float* data = samples.data() + start;
    if (samples.size() - start < window) {
      padded.wipe();
      padded.resize(window);
      std::copy(samples.begin() + static_cast<std::ptrdiff_t>(start), samples.end(), padded.begin());
      data = padded.data();
    }
    auto out = onnx::run_one(*session, options, input, {1, 1, static_cast<std::int64_t>(window)}, data, window,
                             output, "segmentation model output tensor is missing");
    if (!out) return std::unexpected(out.error());
    if (auto v = visit(start, *out); !v) return v;
  }
  return {};
}

}  // namespace

std::expected<std::vector<SpeechRegion>, std::string> segment_speech(std::span<const float> samples,
                                                                     std::uint32_t sample_rate,
                                                                     const std::filesystem::path& model_file,
                                                                     const SegmentationModelSpec& spec,
                                                                     const Ort::RunOptions& options) {
  RegionBuilder regions(samples.size(), sample_rate);
  auto visit = [&](std::uint64_t w, onnx::FloatTensor& out) -> std::expected<void, std::string> {
    if (out.shape.size() < 2) {
      return std::unexpected(fmt::format("segmentation output has {} dimensions; expected at least 2", out.shape.size()));
    }
    const auto rows = static_cast<std::size_t>(std::max<std::int64_t>(out.shape[0], 0));
    const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(out.shape[1], 0));
    const std::size_t per_frame = rows * frames == 0 ? 0 : out.values.size() / (rows * frames);
    std::uint64_t k = 0;
    for (std::size_t f = 0; f < rows * frames; ++f, ++k) {
      const std::span<const float> scores(out.values.data() + f * per_frame, per_frame);
      if (auto e = regions.frame(w, k, frame_class(scores) != 0); !e) return std::unexpected(e.error().text());
    }
    return {};
  };
  if (auto run = each_window(samples, sample_rate, model_file, spec, options, visit); !run) {
    return std::unexpected(run.error());
  }
  auto closed = regions.close_open_region();
  if (!closed) return std::unexpected(closed.error().text());
  return std::move(*closed);
}

std::expected<std::vector<LocalSpeakerTrack>, std::string> segment_speaker_tracks(
    std::span<const float> samples, std::uint32_t sample_rate, const std::filesystem::path& model_file,
    const SegmentationModelSpec& spec, const Ort::RunOptions& options) {
  std::vector<LocalSpeakerTrack> tracks;
  std::size_t ranges = 0;
  auto visit = [&](std::uint64_t w, onnx::FloatTensor& out) -> std::expected<void, std::string> {
    const bool shaped = out.shape == std::vector<std::int64_t>{1, 589, 7};
    if (!shaped || !std::all_of(out.values.begin(), out.values.end(), [](float v) { return std::isfinite(v); })) {
      return std::unexpected(std::string("invalid diarization segmentation output"));
    }
    std::vector<std::uint8_t> classes(589);
    for (std::size_t k = 0; k < classes.size(); ++k) {
      classes[k] = static_cast<std::uint8_t>(frame_class(std::span<const float>(out.values.data() + k * 7, 7)));
    }
    const std::size_t budget = ranges < region_budget ? region_budget - ranges : 0;
    auto window_tracks = decode_powerset_frames(w, samples.size(), classes, budget);
    if (!window_tracks) return std::unexpected(window_tracks.error().text());
    for (LocalSpeakerTrack& t : *window_tracks) {
      ranges += t.spans.size() + t.exclusive_spans.size();
      tracks.push_back(std::move(t));
    }
    return {};
  };
  if (auto run = each_window(samples, sample_rate, model_file, spec, options, visit); !run) {
    return std::unexpected(run.error());
  }
  return tracks;
}

}  // namespace orvane::speakers::diarize
