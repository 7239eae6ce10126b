#include "embedding.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "fbank.hpp"

#include "onnx_session.hpp"

namespace orvane::speakers::diarize {

std::expected<void, std::string> check_embedding_model_io(const Ort::Session& session, const EmbeddingModelSpec& spec) {
  const std::vector<std::string> inputs = onnx::input_names(session);
  if (inputs.empty()) return std::unexpected(std::string("embedding model has no input"));
  if (inputs.front() != spec.input_name) {
    return std::unexpected(
        fmt::format("embedding model input mismatch: expected '{}', found '{}'", spec.input_name, inputs.front()));
  }
  const std::vector<std::string> outputs = onnx::output_names(session);
  if (std::find(outputs.begin(), outputs.end(), spec.output_name) == outputs.end()) {
    return std::unexpected(fmt::format("embedding model output mismatch: expected '{}'", spec.output_name));
  }
  return {};
}

std::expected<EmbeddingSession, std::string> open_embedding_session(const std::filesystem::path& model_file,
                                                                     const EmbeddingModelSpec& spec) {
  auto session = onnx::open_session(model_file);
  if (!session) return std::unexpected(session.error());
  if (auto io = check_embedding_model_io(*session, spec); !io) return std::unexpected(io.error());
  return EmbeddingSession{std::move(*session), spec};
}

namespace {

// CAM++ was trained on samples in [-1, 1], community-1 on the 16-bit scale. The
// features are log energies with each bin's mean removed, so the scale cancels
// everywhere but at the log floor of near-silent bins.
float model_scale(const EmbeddingSession& session) { return session.spec.int16_scale_input ? 1.0f : 1.0f / 32768.0f; }

// Samples at the model's scale, wiped once their features are made.
std::expected<std::vector<float>, std::string> embed_scaled(EmbeddingSession& session, WipedBuffer<float>& samples,
                                                            const Ort::RunOptions& options) {
  auto features = fbank_from_samples(std::span<const float>(samples.data(), samples.size()));
  samples.wipe();
  if (!features) return std::unexpected(features.error());

  const std::vector<std::int64_t> shape = {1, static_cast<std::int64_t>(features->frames),
                                           static_cast<std::int64_t>(fbank_bins)};
  auto out = onnx::run_one(session.session, options, std::string(session.spec.input_name), shape,
                           features->values.data(), features->values.size(), std::string(session.spec.output_name),
                           "embedding model output is missing");
  if (!out) return std::unexpected(out.error());
  return std::move(out->values);
}

}  // namespace

std::expected<std::vector<float>, std::string> embed_samples(EmbeddingSession& session,
                                                             std::span<const std::int16_t> samples16,
                                                             const Ort::RunOptions& options) {
  const float scale = model_scale(session);
  WipedBuffer<float> samples(samples16.size());
  for (std::size_t i = 0; i < samples16.size(); ++i) samples[i] = static_cast<float>(samples16[i]) * scale;
  return embed_scaled(session, samples, options);
}

std::expected<std::vector<float>, std::string> embed_float_samples(EmbeddingSession& session,
                                                                   std::span<const float> samples,
                                                                   const Ort::RunOptions& options) {
  const float scale = model_scale(session);
  WipedBuffer<float> scaled(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) scaled[i] = static_cast<float>(int16_sample(samples[i])) * scale;
  return embed_scaled(session, scaled, options);
}

std::expected<SpeakerAssignment, std::string> assign_speakers(std::span<const SpeechRegion> regions,
                                                              std::span<const float> samples,
                                                              std::uint32_t sample_rate, EmbeddingSession& session,
                                                              float threshold, const Ort::RunOptions& options,
                                                              const DiarizationDeadline& deadline) {
  const auto min_samples = static_cast<std::uint64_t>(std::floor(1.5 * sample_rate));
  const std::uint64_t max_samples = 60ull * sample_rate;
  std::vector<std::optional<RegionEmbedding>> embeddings(regions.size());
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (auto d = check_diarization_deadline(deadline); !d) return std::unexpected(d.error().text());
    const std::uint64_t start = std::min<std::uint64_t>(regions[i].start_sample, samples.size());
    const std::uint64_t end = std::min<std::uint64_t>({start + max_samples, regions[i].end_sample, samples.size()});
    if (end - start < min_samples) continue;
    auto e = embed_float_samples(session, samples.subspan(start, end - start), options);
    if (!e) return std::unexpected(e.error());
    embeddings[i] = RegionEmbedding{l2_normalized(std::move(*e)), static_cast<double>(end - start) / sample_rate};
  }
  auto assigned = cluster_regions(regions, embeddings, sample_rate, threshold);
  if (!assigned) return std::unexpected(assigned.error().text());
  return std::move(*assigned);
}

namespace {

std::uint64_t total_length(const std::vector<SampleRange>& ranges) {
  std::uint64_t sum = 0;
  for (const auto& [s, e] : ranges) sum += e > s ? e - s : 0;
  return sum;
}

bool valid_embedding(const std::vector<float>& e) {
  return !e.empty() && std::all_of(e.begin(), e.end(), [](float v) { return std::isfinite(v); }) &&
         std::any_of(e.begin(), e.end(), [](float v) { return v != 0.0f; });
}

}  // namespace

std::expected<SpeakerAssignment, std::string> assign_track_speakers(std::span<const LocalSpeakerTrack> tracks,
                                                                    std::span<const float> samples,
                                                                    std::uint32_t sample_rate,
                                                                    EmbeddingSession& session, float threshold,
                                                                    const Ort::RunOptions& options,
                                                                    const DiarizationDeadline& deadline) {
  const auto min_samples = static_cast<std::uint64_t>(std::floor(1.5 * sample_rate));
  const double rate = sample_rate;
  std::vector<ClusterObservation> observations;
  std::vector<std::optional<std::size_t>> track_observation(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (auto d = check_diarization_deadline(deadline); !d) return std::unexpected(d.error().text());
    const std::uint64_t solo = total_length(tracks[i].exclusive_spans);
    if (solo < min_samples) continue;
    WipedBuffer<float> joined;
    joined.reserve(solo);
    for (const auto& [s, e] : tracks[i].exclusive_spans) {
      for (std::uint64_t k = s; k < e && k < samples.size(); ++k) joined.push_back(samples[k]);
    }
    auto e = embed_float_samples(session, std::span<const float>(joined.data(), joined.size()), options);
    joined.wipe();
    if (!e) return std::unexpected(e.error());
    if (!valid_embedding(*e)) return std::unexpected(std::string("invalid diarization embedding"));
    track_observation[i] = observations.size();
    observations.push_back({l2_normalized(std::move(*e)), static_cast<std::size_t>(tracks[i].window_start),
                            static_cast<double>(solo) / rate});
  }
  auto clusters = cluster_observations(observations, max_speaker_templates, deadline, threshold);
  if (!clusters) return std::unexpected(clusters.error().text());

  SpeakerAssignment out;
  std::map<std::size_t, std::string> names;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    std::string name = "UNKNOWN";
    if (track_observation[i]) {
      const std::size_t rep = clusters->representative[*track_observation[i]];
      auto [it, fresh] = names.try_emplace(rep, "");
      if (fresh) it->second = fmt::format("SPEAKER_{}", names.size());
      name = it->second;
      const ClusterObservation& o = observations[*track_observation[i]];
      out.speaker_speech[name].push_back({o.embedding, o.weight, static_cast<double>(total_length(tracks[i].spans)) / rate});
    }
    for (const auto& [s, e] : tracks[i].spans) out.segments.push_back({name, s / rate, e / rate});
  }
  for (const auto& [rep, name] : names) out.speaker_embeddings[name] = l2_normalized(clusters->templates[rep]);
  out.num_speakers = names.size();
  return out;
}

DiarizeResult<std::vector<std::vector<float>>> extract_speaker_embeddings(
    std::span<const std::vector<std::int16_t>> clips, const config::DiarizationConfig& config) {
  const EmbeddingModelSpec& spec = embedding_model_for_config(config);
  const std::filesystem::path file = config.model_path / spec.file_name;
  if (!model_file_usable(file)) {
    return std::unexpected(diarize_failed(
        fmt::format("Embedding model not found at {}. Run `pellum setup --diarization` to download.", file.string())));
  }
  auto session = open_embedding_session(file, spec);
  if (!session) return std::unexpected(diarize_failed(std::move(session.error())));
  const Ort::RunOptions plain;
  std::vector<std::vector<float>> out;
  for (const std::vector<std::int16_t>& clip : clips) {
    auto e = embed_samples(*session, clip, plain);
    if (!e) return std::unexpected(diarize_failed(std::move(e.error())));
    out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace orvane::speakers::diarize
