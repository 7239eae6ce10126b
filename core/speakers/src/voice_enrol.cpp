#include "orvane/speakers/voice_enrol.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/speakers/diarize_embedding.hpp"
#include "orvane/speakers/diarize_models.hpp"

#include "wav_source.hpp"

namespace orvane::speakers::voice {

namespace {

constexpr std::size_t level_frame = 320;
constexpr std::size_t window_length = 48'000;
constexpr std::size_t window_hop = 24'000;
constexpr double min_speech_seconds = 5.0;

using K = ClipRejectionKind;

VoiceError rejected(K kind, std::string message) { return VoiceError::ClipRejected{std::move(message), kind}; }

float rms(std::span<const float> s) {
  double sum = 0.0;
  for (const float x : s) sum += static_cast<double>(x) * x;
  return s.empty() ? 0.0f : static_cast<float>(std::sqrt(sum / static_cast<double>(s.size())));
}

VoiceResult<std::vector<float>> normalized(const std::vector<float>& v) {
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); })) {
    return std::unexpected(rejected(K::Invalid, "the embedding model returned an empty or non-finite vector"));
  }
  double sum = 0.0;
  for (const float x : v) sum += static_cast<double>(x) * x;
  const auto norm = static_cast<float>(std::sqrt(sum));
  if (!std::isfinite(norm) || !(norm > std::numeric_limits<float>::epsilon())) {
    return std::unexpected(rejected(K::Invalid, "the embedding model returned a zero-length vector"));
  }
  std::vector<float> out(v);
  for (float& x : out) x /= norm;
  return out;
}

VoiceResult<SoloEmbedding> finish(const ClipQuality& q, const std::vector<std::vector<float>>& windows,
                                  std::string model_id) {
  if (q.speech_seconds < min_speech_seconds) {
    return std::unexpected(rejected(
        K::TooQuiet, fmt::format("only {:.1f}s of speech was detected; speak for at least {:.0f}s", q.speech_seconds,
                                 min_speech_seconds)));
  }
  if (q.snr_db < 8.0f) {
    return std::unexpected(rejected(
        K::TooNoisy,
        fmt::format("signal-to-noise ratio was {:.1f} dB; move closer to the microphone or reduce background noise",
                    q.snr_db)));
  }
  if (q.clipping > 0.05f) {
    return std::unexpected(rejected(
        K::TooNoisy, fmt::format("{:.1f}% of the recording was clipped; lower the microphone level or move farther away",
                                 q.clipping * 100.0f)));
  }
  if (windows.size() < 2) {
    return std::unexpected(rejected(K::TooQuiet, "too few clean speech windows were available for a reliable voiceprint"));
  }
  std::vector<std::vector<float>> unit;
  for (const auto& w : windows) {
    auto n = normalized(w);
    if (!n) return std::unexpected(n.error());
    unit.push_back(std::move(*n));
  }
  for (const auto& u : unit) {
    if (u.size() != unit.front().size()) {
      return std::unexpected(rejected(K::Invalid, "the embedding model returned inconsistent vector dimensions"));
    }
  }
  float consistency = 1.0f;
  for (std::size_t a = 0; a < unit.size(); ++a) {
    for (std::size_t b = a + 1; b < unit.size(); ++b) consistency = std::min(consistency, speakers::diarize::cosine_similarity(unit[a], unit[b]));
  }
  if (consistency < 0.7f) {
    return std::unexpected(rejected(
        K::TooNoisy,
        fmt::format("the recording was inconsistent across speech windows (cosine {:.2f}); make sure only one person speaks",
                    consistency)));
  }
  std::vector<float> mean(unit.front().size(), 0.0f);
  for (const auto& u : unit) {
    for (std::size_t k = 0; k < mean.size(); ++k) mean[k] += u[k];
  }
  for (float& x : mean) x /= static_cast<float>(unit.size());
  auto centroid = normalized(mean);
  if (!centroid) return std::unexpected(centroid.error());
  if (unit.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(VoiceError::Other{"voice window count exceeds u32"});
  }
  SoloEmbedding out;
  out.dimension = centroid->size();
  out.embedding = std::move(*centroid);
  out.model_id = std::move(model_id);
  out.speech_seconds = q.speech_seconds;
  out.snr_db = q.snr_db;
  out.clipping = q.clipping;
  out.window_count = static_cast<std::uint32_t>(unit.size());
  out.window_consistency = consistency;
  return out;
}

}  // namespace

std::string SoloEmbedding::quality_json() const {
  nlohmann::ordered_json j;
  j["snr"] = json::f32_json(snr_db);
  j["clipping"] = json::f32_json(clipping);
  j["window_consistency"] = json::f32_json(window_consistency);
  return json::dump(j);
}

ClipQuality clip_quality(std::span<const float> samples) {
  ClipQuality q;
  const auto clipped = std::count_if(samples.begin(), samples.end(), [](float x) { return std::abs(x) >= 0.99f; });
  q.clipping = static_cast<float>(clipped) / static_cast<float>(samples.size() < 2 ? 1 : samples.size());
  std::vector<float> levels;
  for (std::size_t s = 0; s + level_frame <= samples.size(); s += level_frame) levels.push_back(rms(samples.subspan(s, level_frame)));
  if (levels.empty()) return q;
  std::vector<float> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  q.peak = sorted.back();
  float floor = std::max(sorted[sorted.size() / 10], 0.0001f);
  if (!(floor < 0.8f * q.peak)) floor = 0.0001f;
  const float gate = std::max(3.0f * floor, 0.003f);
  double voiced_sum = 0.0;
  std::size_t voiced = 0;
  for (const float level : levels) {
    if (level < gate) continue;
    voiced_sum += level;
    ++voiced;
  }
  q.speech_seconds = static_cast<double>(voiced * level_frame) / 16000.0;
  const double mean = voiced == 0 ? 0.0 : voiced_sum / static_cast<double>(voiced);
  q.snr_db = mean > 0.0 ? static_cast<float>(20.0 * std::log10(mean / floor)) : 0.0f;
  return q;
}

namespace {

// A clip whose loudest moment is below what any microphone picks up is silence: nothing
// was heard, whatever its length.
std::optional<VoiceError> silence_rejection(const ClipQuality& q) {
  if (q.peak >= 0.004f) return std::nullopt;
  const int level = static_cast<int>(std::min(std::max(q.peak, 0.0f) * 2000.0f, 100.0f));
  return rejected(K::TooQuiet,
                  fmt::format("microphone captured no usable signal (peak level {}/100); check hardware mute and "
                              "microphone input level; on Linux, check that the microphone is not muted and its input "
                              "volume is up in the sound settings before retrying",
                              level));
}

// The clip as 16 kHz mono samples, mixed down and resampled, or why it does not read.
VoiceResult<speakers::diarize::WipedBuffer<float>> clip_samples(const std::filesystem::path& wav) {
  auto source = speakers::diarize::open_wav_source(wav);
  if (!source) return std::unexpected(VoiceError::Other{fmt::format("could not read WAV: {}", source.error())});
  auto format = (*source)->reader->open();
  if (!format) return std::unexpected(VoiceError::Other{fmt::format("could not read WAV: {}", format.error().message)});
  if (format->channels == 0 || format->sample_rate == 0) {
    return std::unexpected(rejected(K::Invalid, "the WAV has an invalid channel count or sample rate"));
  }
  speakers::diarize::WipedBuffer<float> mono;
  double sum = 0.0;
  unsigned in_frame = 0;
  for (;;) {
    auto sample = (*source)->reader->next();
    if (!sample) return std::unexpected(VoiceError::Other{fmt::format("could not decode WAV: {}", sample.error().text())});
    if (!*sample) break;
    sum += **sample;
    if (++in_frame < format->channels) continue;
    const double mean = sum / format->channels;
    sum = 0.0;
    in_frame = 0;
    if (!std::isfinite(mean)) return std::unexpected(rejected(K::Invalid, "the WAV contains non-finite samples"));
    mono.push_back(static_cast<float>(std::clamp(mean, -1.0, 1.0)));
  }
  if (format->sample_rate == 16000) return mono;
  const double r = format->sample_rate / 16000.0;
  const auto n = mono.size();
  speakers::diarize::WipedBuffer<float> resampled(static_cast<std::size_t>(std::floor(static_cast<double>(n) / r)));
  for (std::size_t i = 0; i < resampled.size(); ++i) {
    const double p = r * static_cast<double>(i);
    const auto k = static_cast<std::size_t>(std::floor(p));
    if (k >= n) break;
    const std::size_t k2 = std::min(k + 1, n - 1);
    resampled[i] = static_cast<float>(mono[k] + (mono[k2] - mono[k]) * (p - static_cast<double>(k)));
  }
  mono.wipe();
  return resampled;
}

}  // namespace

VoiceResult<SoloEmbedding> embed_solo_samples(std::span<const float> samples, const config::DiarizationConfig& config) {
  const std::string model_id(speakers::diarize::embedding_model_for_config(config).model_id);
  const ClipQuality q = clip_quality(samples);
  if (auto silent = silence_rejection(q)) return std::unexpected(std::move(*silent));
  if (q.speech_seconds < min_speech_seconds) return finish(q, {}, model_id);
  std::vector<std::vector<std::int16_t>> clips;
  for (std::size_t s = 0; s + window_length <= samples.size(); s += window_hop) {
    const std::span<const float> w = samples.subspan(s, window_length);
    const float level = rms(w);
    if (level < 0.003f) continue;
    const float gain = std::min(0.1f / level, 20.0f);
    std::vector<std::int16_t> pcm(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
      pcm[i] = static_cast<std::int16_t>(std::trunc(std::clamp(w[i] * gain, -1.0f, 1.0f) * 32767.0f));
    }
    clips.push_back(std::move(pcm));
  }
  auto embeddings = speakers::diarize::extract_speaker_embeddings(clips, config);
  for (auto& c : clips) std::fill(c.begin(), c.end(), std::int16_t{0});
  if (!embeddings) return std::unexpected(VoiceError::Other{fmt::format("voice embedding failed: {}", embeddings.error().text())});
  return finish(q, *embeddings, model_id);
}

VoiceResult<SoloEmbedding> embed_solo_clip(const std::filesystem::path& wav, const config::DiarizationConfig& config) {
  auto samples = clip_samples(wav);
  if (!samples) return std::unexpected(std::move(samples.error()));
  return embed_solo_samples(std::span<const float>(samples->data(), samples->size()), config);
}

VoiceResult<ClipQuality> audible_clip(const std::filesystem::path& wav) {
  auto samples = clip_samples(wav);
  if (!samples) return std::unexpected(std::move(samples.error()));
  const ClipQuality q = clip_quality(std::span<const float>(samples->data(), samples->size()));
  if (auto silent = silence_rejection(q)) return std::unexpected(std::move(*silent));
  return q;
}

VoiceProfileMatch match_active_profiles(std::span<const float> query, std::string_view model_id,
                                        std::span<const ActiveVoiceProfile> profiles, float threshold) {
  VoiceProfileMatch m;
  m.model_id = std::string(model_id);
  m.threshold = threshold;
  std::vector<std::pair<float, const ActiveVoiceProfile*>> ranked;
  for (const ActiveVoiceProfile& p : profiles) {
    if (p.model_id != model_id || p.embedding_dim != query.size()) continue;
    ranked.emplace_back(speakers::diarize::cosine_similarity(query, p.embedding), &p);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return std::strong_order(a.first, b.first) > 0; });
  if (ranked.empty()) {
    m.reason = "no compatible active voice profiles";
    return m;
  }
  m.winner_slug = ranked[0].second->person_slug;
  m.winner_name = ranked[0].second->name;
  m.best_similarity = ranked[0].first;
  if (ranked.size() >= 2) {
    m.runner_up_similarity = ranked[1].first;
    m.margin = ranked[0].first - ranked[1].first;
  }
  m.accepted = ranked[0].first >= threshold;
  m.reason = m.accepted ? "matched above the configured threshold" : "best compatible profile was below the configured threshold";
  return m;
}

}  // namespace orvane::speakers::voice
