#include "orvane/speakers/passive_learning.hpp"

#include <algorithm>
#include <cmath>

#include <spdlog/logger.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/speakers/active_speaker_evidence.hpp"
#include "orvane/speakers/voice_enrol.hpp"
#include "orvane/speakers/voice_store.hpp"

#include "orvane/base/diag.hpp"
#include "wav_source.hpp"

namespace orvane::speakers::voice_identity {

std::optional<note::markdown::Frontmatter> read_frontmatter(const std::filesystem::path& note) {
  auto text = base::util::read_file(note);
  if (!text) return std::nullopt;
  const note::markdown::SplitNote split = note::markdown::split_frontmatter(*text);
  if (split.frontmatter.empty()) return std::nullopt;
  auto fm = note::markdown::read_frontmatter(split.frontmatter);
  if (!fm) return std::nullopt;
  return std::move(*fm);
}

}  // namespace orvane::speakers::voice_identity

namespace orvane::speakers::active_speaker {

namespace {

using R = PassiveSkipReason;

constexpr std::uint64_t window_cap_ms = 30'000;

std::optional<R> learn_one(const config::Config& config, const std::filesystem::path& note, const std::filesystem::path& source,
                           const note::markdown::SpeakerAttribution& a, std::span<const MsRange> ranges,
                           const std::optional<std::string>& app, const std::optional<std::string>& title) {
  const std::vector<MsRange> window = passive_window(ranges);
  if (total_ms(window) < 10'000) return R::TooLittleSolo;
  auto samples = read_wav_ranges_16k(source, window);
  if (!samples) return R::Unavailable;
  auto solo = voice::embed_solo_samples(*samples, config.diarization);
  std::fill(samples->begin(), samples->end(), 0.0f);
  if (!solo) {
    if (const auto* clip = std::get_if<voice::VoiceError::ClipRejected>(&solo.error().value)) {
      if (clip->kind == voice::ClipRejectionKind::TooQuiet) return R::TooLittleSolo;
      if (clip->kind == voice::ClipRejectionKind::TooNoisy) return R::TooNoisy;
    }
    return R::Unavailable;
  }
  if (!(solo->speech_seconds >= 10.0)) return R::TooLittleSolo;
  if (!(solo->snr_db >= 8.0f)) return R::TooNoisy;
  if (!(solo->window_consistency >= 0.7f)) return R::Inconsistent;
  auto db = voice::open_db();
  if (!db) return R::Unavailable;
  const std::string meeting = note.string();
  if (auto q = db->prepare("SELECT count(*) FROM voice_samples WHERE revoked_at IS NULL AND meeting_path = ?1 "
                           "AND sidecar_speaker = ?2")) {
    if (q->bind(1, std::string_view(meeting)) && q->bind(2, std::string_view(a.speaker_label)) && q->step().value_or(false) &&
        q->column_int64(0) > 0) {
      return std::nullopt;  // learned before
    }
  }
  voice::NewVoiceSample s;
  s.person_slug = voice::person_slug(a.name);
  s.name = a.name;
  s.embedding = solo->embedding;
  s.model_id = solo->model_id;
  s.trust_class = voice::TrustClass::CallUiLearned;
  s.meeting_path = meeting;
  s.sidecar_speaker = a.speaker_label;
  s.capture_source = "call-ui-active-speaker";
  s.speech_seconds = solo->speech_seconds;
  s.segment_count = solo->window_count;
  s.quality_json = solo->quality_json();
  if (!voice::insert_voice_sample_with_identity(*db, s, {false, app, title})) return R::Unavailable;
  return std::nullopt;
}

}  // namespace

std::string_view text_of(PassiveSkipReason reason) {
  static constexpr std::array<std::string_view, 8> names = {"Disabled", "Restricted", "NotEligible", "Recorder",
                                                            "TooLittleSolo", "TooNoisy", "Inconsistent", "Unavailable"};
  return names[static_cast<std::size_t>(reason)];
}

std::optional<PassiveSkipReason> passive_eligibility(const config::Config& config, bool restricted,
                                                     const note::markdown::SpeakerAttribution& a) {
  if (!config.voice.enabled || !config.voice.passive_enrollment) return R::Disabled;
  if (restricted && !config.voice.restricted_meetings_eligible) return R::Restricted;
  if ((a.source != "deterministic" && a.source != "ui-active-speaker") ||
      a.confidence != note::markdown::AttributionConfidence::High) {
    return R::NotEligible;
  }
  const std::string slug = voice::person_slug(a.name);
  if (slug.empty()) return R::Recorder;
  if (config.identity.name && voice::person_slug(*config.identity.name) == slug) return R::Recorder;
  for (const std::string& alias : config.identity.all_user_aliases()) {
    if (voice::person_slug(alias) == slug) return R::Recorder;
  }
  return std::nullopt;
}

std::vector<MsRange> passive_window(std::span<const MsRange> ranges) {
  std::vector<MsRange> long_ones;
  for (const MsRange& r : ranges) {
    if (r.second > r.first && r.second - r.first >= 1000) long_ones.push_back(r);
  }
  std::stable_sort(long_ones.begin(), long_ones.end(), [](const MsRange& a, const MsRange& b) {
    const auto la = a.second - a.first, lb = b.second - b.first;
    return la != lb ? la > lb : a.first < b.first;
  });
  std::vector<MsRange> taken;
  std::uint64_t total = 0;
  for (const MsRange& r : long_ones) {
    if (total >= window_cap_ms) break;
    const std::uint64_t take = std::min(r.second - r.first, window_cap_ms - total);
    taken.emplace_back(r.first, r.first + take);
    total += take;
  }
  std::sort(taken.begin(), taken.end());
  return taken;
}

voice::VoiceResult<std::vector<float>> read_wav_ranges_16k(const std::filesystem::path& wav,
                                                          std::span<const MsRange> ranges) {
  auto source = diarize::open_wav_source(wav);
  if (!source) return std::unexpected(voice::VoiceError::Other{std::move(source.error())});
  auto format = (*source)->reader->open();
  if (!format) return std::unexpected(voice::VoiceError::Other{std::move(format.error().message)});
  if (format->channels == 0 || format->sample_rate == 0) return std::unexpected(voice::VoiceError::Other{"invalid WAV"});
  const std::uint64_t rate = format->sample_rate;
  std::vector<float> out;
  std::uint64_t frame = 0;
  double sum = 0.0;
  unsigned in_frame = 0;
  std::vector<float> piece;
  std::size_t next = 0;
  const auto flush = [&] {
    if (piece.empty()) return;
    if (rate == 16000) {
      out.insert(out.end(), piece.begin(), piece.end());
    } else {
      const double r = static_cast<double>(rate) / 16000.0;
      const auto n = piece.size();
      const auto count = static_cast<std::size_t>(std::floor(static_cast<double>(n) / r));
      for (std::size_t i = 0; i < count; ++i) {
        const double p = r * static_cast<double>(i);
        const auto k = static_cast<std::size_t>(p);
        if (k >= n) break;
        const std::size_t k2 = std::min(k + 1, n - 1);
        out.push_back(static_cast<float>(piece[k] + (piece[k2] - piece[k]) * (p - static_cast<double>(k))));
      }
    }
    std::fill(piece.begin(), piece.end(), 0.0f);
    piece.clear();
  };
  while (next < ranges.size()) {
    const std::uint64_t first = ranges[next].first * rate / 1000;
    const std::uint64_t last = ranges[next].second * rate / 1000;
    if (frame >= last || first >= last) {
      flush();
      ++next;
      continue;
    }
    auto sample = (*source)->reader->next();
    if (!sample) return std::unexpected(voice::VoiceError::Other{sample.error().text()});
    if (!*sample) break;
    sum += **sample;
    if (++in_frame < format->channels) continue;
    const float mono = std::clamp(static_cast<float>(sum / format->channels), -1.0f, 1.0f);
    sum = 0.0;
    in_frame = 0;
    if (frame >= first) piece.push_back(mono);
    ++frame;
  }
  flush();
  return out;
}

PassiveLearningReport learn_after_meeting(const config::Config& config, const std::filesystem::path& note,
                                          const std::filesystem::path& audio, bool stems,
                                          std::span<const note::markdown::SpeakerAttribution> attributions,
                                          std::span<const UiSpeakerMatch> matches,
                                          std::span<const diarize::SpeakerSegment> segments) {
  const std::optional<note::markdown::Frontmatter> fm = voice_identity::read_frontmatter(note);
  const bool restricted = !fm || fm->sensitivity == note::markdown::Sensitivity::Restricted;
  const std::optional<std::string> title = fm ? std::optional<std::string>(fm->title) : std::nullopt;
  const auto solo = solo_speech_by_label(segments);

  const auto attribution_of = [&](const std::string& label, std::string_view source) {
    return std::any_of(attributions.begin(), attributions.end(), [&](const note::markdown::SpeakerAttribution& a) {
      return a.speaker_label == label && a.source == source;
    });
  };
  std::vector<MeetingSpeakerEvidence> evidence;
  for (const UiSpeakerMatch& m : matches) {
    if (attribution_of(m.label, "ui-active-speaker")) {
      evidence.push_back({m.label, m.name, m.app, m.matched_turns, m.total_turns, false});
    }
  }

  std::filesystem::path source = audio;
  if (stems) {
    const std::filesystem::path system = audio.parent_path() / (audio.stem().string() + ".system.wav");
    std::error_code ec;
    if (std::filesystem::exists(system, ec)) source = system;
  }

  PassiveLearningReport report;
  for (const note::markdown::SpeakerAttribution& a : attributions) {
    const std::string& label = a.speaker_label;
    std::optional<R> reason = passive_eligibility(config, restricted, a);
    if (reason == R::NotEligible) continue;
    if (!reason && stems && label == "SPEAKER_0") reason = R::Recorder;
    if (!reason) {
      const auto match = std::find_if(matches.begin(), matches.end(), [&](const UiSpeakerMatch& m) { return m.label == label; });
      std::vector<MsRange> ranges;
      if (match != matches.end()) {
        ranges = match->ranges;
      } else if (const auto found = solo.find(label); found != solo.end()) {
        ranges = found->second;
      }
      const std::optional<std::string> app = match != matches.end() ? match->app : std::nullopt;
      reason = learn_one(config, note, source, a, ranges, app, title);
    }
    if (reason) {
      report.skipped.emplace_back(label, *reason);
      continue;
    }
    report.learned.push_back(label);
    const auto entry = std::find_if(evidence.begin(), evidence.end(), [&](const auto& e) { return e.speaker_label == label; });
    if (entry != evidence.end()) entry->learned = true;
  }
  save_evidence(note, evidence);
  if (!report.learned.empty() || !report.skipped.empty()) {
    std::string skipped;
    for (const auto& [label, why] : report.skipped) skipped += fmt::format("{}{}:{}", skipped.empty() ? "" : ",", label, text_of(why));
    base::diag::logger("orvane_core::active_speaker")
        ->info("call-UI passive voice learning learned={} skipped={}", fmt::join(report.learned, ","), skipped);
  }
  return report;
}

}  // namespace orvane::speakers::active_speaker
