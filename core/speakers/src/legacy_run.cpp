#include "legacy_run.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "orvane/base/fmt_extern.hpp"
#include "diarize_input.hpp"
#include "orvane/speakers/diarize_models.hpp"

#include "orvane/base/diag.hpp"
#include "embedding.hpp"
#include "run_watchdog.hpp"
#include "segmentation.hpp"

namespace orvane::speakers::diarize::legacy {

namespace {

std::expected<void, std::string> deadline_ok(const DiarizationDeadline& deadline) {
  if (auto d = check_diarization_deadline(deadline); !d) return std::unexpected(d.error().text());
  return {};
}

// The peak with NaN ignored.
float peak_of(const WipedBuffer<float>& samples) {
  float peak = 0.0f;
  for (const float v : samples) {
    if (!std::isnan(v)) peak = std::max(peak, std::abs(v));
  }
  return peak;
}

struct Found {
  std::vector<SpeechRegion> regions;
  std::vector<LocalSpeakerTrack> tracks;
  std::size_t count() const { return regions.size() + tracks.size(); }
};

std::expected<Found, std::string> segment(bool community, const WipedBuffer<float>& samples, std::uint32_t rate,
                                          const std::filesystem::path& model, const SegmentationModelSpec& spec,
                                          const Ort::RunOptions& options) {
  const std::span<const float> view(samples.data(), samples.size());
  Found found;
  if (community) {
    auto tracks = segment_speaker_tracks(view, rate, model, spec, options);
    if (!tracks) return std::unexpected(tracks.error());
    found.tracks = std::move(*tracks);
  } else {
    auto regions = segment_speech(view, rate, model, spec, options);
    if (!regions) return std::unexpected(regions.error());
    found.regions = std::move(*regions);
  }
  return found;
}

bool segment_order(const SpeakerSegment& a, const SpeakerSegment& b) {
  if (const auto c = std::strong_order(a.start, b.start); c != 0) return c < 0;
  if (const auto c = std::strong_order(a.end, b.end); c != 0) return c < 0;
  return a.speaker < b.speaker;
}

}  // namespace

std::expected<DiarizationResult, std::string> run(const std::filesystem::path& audio,
                                                  const config::DiarizationConfig& config,
                                                  const DiarizationDeadline& deadline) {
  if (auto d = deadline_ok(deadline); !d) return std::unexpected(d.error());
  const bool community = is_community_pipeline(config);
  const SegmentationModelSpec& seg_spec = segmentation_model_for_config(config);
  const EmbeddingModelSpec& emb_spec = embedding_model_for_config(config);
  const std::filesystem::path seg_file = config.model_path / seg_spec.file_name;
  const std::filesystem::path emb_file = config.model_path / emb_spec.file_name;
  // A link or a partial download is as good as missing: the same check as setup's.
  if (!model_file_usable(seg_file)) {
    return std::unexpected(fmt::format(
        "Segmentation model not found at {}. Run `pellum setup --diarization` to download.", seg_file.string()));
  }
  if (!model_file_usable(emb_file)) {
    return std::unexpected(fmt::format(
        "Embedding model not found at {}. Run `pellum setup --diarization` to download.", emb_file.string()));
  }

  auto watchdog = RunWatchdog::start(deadline);
  if (!watchdog) return std::unexpected(watchdog.error());
  auto decoded = decode_bounded_wav(audio, deadline);
  if (!decoded) return std::unexpected(decoded.error());
  WipedBuffer<float>& samples = decoded->samples;
  const std::uint32_t rate = decoded->sample_rate;
  if (auto d = deadline_ok(deadline); !d) return std::unexpected(d.error());
  const auto log = base::diag::logger(community ? "orvane_core::diarize" : "orvane_core::diarize::legacy_regions");
  log->info("audio loaded for diarization f32_samples={} sample_rate={}", samples.size(), rate);

  auto found = segment(community, samples, rate, seg_file, seg_spec, watchdog->options());
  if (!found) return std::unexpected(found.error());
  if (found->count() == 0 && !samples.empty()) {
    const float peak = peak_of(samples);
    if (peak > 0.0f && peak < 0.5f) {
      const float gain = 0.5f / peak;
      log->info("no speech detected — retrying with normalized audio peak={} gain={}", peak, gain);
      for (float& v : samples) v = std::clamp(v * gain, -1.0f, 1.0f);
      if (auto d = deadline_ok(deadline); !d) return std::unexpected(d.error());
      found = segment(community, samples, rate, seg_file, seg_spec, watchdog->options());
      if (!found) return std::unexpected(found.error());
    }
  }
  log->info("speech segmentation complete segments={}", found->count());

  auto session = open_embedding_session(emb_file, emb_spec);
  if (!session) return std::unexpected(session.error());
  const std::span<const float> view(samples.data(), samples.size());
  std::expected<SpeakerAssignment, std::string> assigned;
  if (community) {
    assigned = assign_track_speakers(found->tracks, view, rate, *session, config.threshold, watchdog->options(), deadline);
    if (assigned) std::stable_sort(assigned->segments.begin(), assigned->segments.end(), segment_order);
  } else {
    const std::vector<SpeechRegion> merged = merge_regions(std::move(found->regions), rate);
    log->info("speech segments after merge segments={}", merged.size());
    assigned = assign_speakers(merged, view, rate, *session, config.threshold, watchdog->options(), deadline);
  }
  if (!assigned) return std::unexpected(assigned.error());

  DiarizationResult result;
  result.segments = std::move(assigned->segments);
  result.speaker_embeddings = std::move(assigned->speaker_embeddings);
  result.speaker_speech = std::move(assigned->speaker_speech);
  result.num_speakers = assigned->num_speakers;
  return result;
}

}  // namespace orvane::speakers::diarize::legacy
