#include "diarize_hybrid.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "orvane/base/fmt_extern.hpp"
#include "diarize_stem_energy.hpp"

#include "orvane/base/diag.hpp"

namespace orvane::speakers::diarize {

namespace {

auto hybrid_log() { return base::diag::logger("orvane_core::diarize"); }

// ML labels to SPEAKER_2, SPEAKER_3, ... in order of first lookup.
class RemoteLabels {
 public:
  const std::string& operator()(const std::string& ml) {
    auto [it, fresh] = map_.try_emplace(ml);
    if (fresh) it->second = fmt::format("SPEAKER_{}", next_++);
    return it->second;
  }
  std::size_t size() const { return map_.size(); }

 private:
  std::map<std::string, std::string> map_;
  std::size_t next_ = 2;
};

std::set<std::string> stable_labels(const std::vector<SpeakerSegment>& segments) {
  std::map<std::string, double> totals;
  for (const SpeakerSegment& s : segments) totals[s.speaker] += std::max(s.end - s.start, 0.0);
  std::set<std::string> out;
  for (const auto& [label, total] : totals) {
    if (total >= 0.5) out.insert(label);
  }
  return out;
}

bool has_stable_except(const std::vector<SpeakerSegment>& segments, std::initializer_list<std::string_view> excluded) {
  for (const std::string& label : stable_labels(segments)) {
    if (std::find(excluded.begin(), excluded.end(), label) == excluded.end()) return true;
  }
  return false;
}

std::vector<SpeakerSegment> by_start(std::vector<SpeakerSegment> s) {
  std::stable_sort(s.begin(), s.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return s;
}

// The other side's time takes the remote labels of the ML turns that cover it.
std::vector<SpeakerSegment> merge_remote(const std::vector<SpeakerSegment>& base, const std::vector<SpeakerSegment>& remote) {
  std::vector<SpeakerSegment> out;
  std::size_t j = 0;
  for (const SpeakerSegment& b : base) {
    if (b.speaker != "SPEAKER_1") {
      push_merged_segment(out, b.speaker, b.start, b.end);
      continue;
    }
    const double st = b.start, en = b.end;
    while (j < remote.size() && remote[j].end <= st) ++j;
    double c = st;
    for (std::size_t k = j; k < remote.size() && remote[k].start < en; ++k) {
      const double os = std::max({st, remote[k].start, c});
      if (os > c) push_merged_segment(out, "SPEAKER_1", c, os);
      const double oe = std::min(en, remote[k].end);
      if (oe > os) {
        push_merged_segment(out, remote[k].speaker, os, oe);
        c = oe;
      }
    }
    if (c < en) push_merged_segment(out, "SPEAKER_1", c, en);
  }
  return out;
}

}  // namespace

std::optional<DiarizationResult> hybrid_source_aware(const std::filesystem::path& voice,
                                                     const std::filesystem::path& system,
                                                     const config::DiarizationConfig& config,
                                                     const std::optional<std::string>& engine,
                                                     const DiarizationDeadline& deadline, const EngineRunner& ml) {
  auto v = read_stem_energy_windows(voice, deadline);
  std::expected<std::vector<StemEnergyWindow>, std::string> s = std::unexpected(std::string());
  std::string failure;
  if (!v) {
    failure = fmt::format("failed to read voice stem: {}", v.error());
  } else if (s = read_stem_energy_windows(system, deadline); !s) {
    failure = fmt::format("failed to read system stem: {}", s.error());
  }
  if (!failure.empty()) {
    hybrid_log()->warn("failed to read source-aware stems, falling back to ML diarization error={}", failure);
    return std::nullopt;
  }
  std::optional<DiarizationResult> a = attribute_stem_energies(config.stem_correlation_threshold, *v, *s);
  if (!a) return std::nullopt;
  const bool collapsed = a->num_speakers == 1 && std::all_of(a->segments.begin(), a->segments.end(), [](const auto& seg) {
                           return seg.speaker == "SPEAKER_0";
                         });
  const std::optional<DiarizationResult> b = attribute_stem_energies(2.0f, *v, *s);
  if (!engine) return a;

  auto m = ml(system, config, *engine, deadline);
  if (!m) {
    hybrid_log()->warn("system-stem diarization failed, keeping stem-only attribution error={} system_stem={}", m.error().text(),
                system.string());
    return a;
  }
  RemoteLabels labels;
  DiarizationResult r;
  for (const SpeakerSegment& seg : m->segments) r.segments.push_back({labels(seg.speaker), seg.start, seg.end});
  for (const auto& [k, e] : m->speaker_embeddings) r.speaker_embeddings[labels(k)] = e;
  for (const auto& [k, e] : m->speaker_speech) r.speaker_speech[labels(k)] = e;
  if (!has_stable_except(r.segments, {"SPEAKER_0"})) {
    hybrid_log()->info("system-stem diarization did not find stable remote structure, keeping stem-only attribution "
                "remote_speakers={}",
                labels.size());
    return a;
  }

  const DiarizationResult& base = collapsed && b ? *b : *a;
  DiarizationResult merged;
  merged.segments = merge_remote(by_start(base.segments), by_start(r.segments));
  std::set<std::string> present;
  for (const SpeakerSegment& seg : merged.segments) present.insert(seg.speaker);
  merged.num_speakers = present.size();
  for (auto& [k, e] : r.speaker_embeddings) {
    if (present.contains(k)) merged.speaker_embeddings[k] = e;
  }
  for (auto& [k, e] : r.speaker_speech) {
    if (present.contains(k)) merged.speaker_speech[k] = e;
  }
  merged.capture_failure = base.capture_failure;
  merged.system_dominant_ratio = base.system_dominant_ratio;
  merged.voice_dominant_ratio = base.voice_dominant_ratio;
  merged.stem_attributed = false;
  merged.capture_check = true;
  if (has_stable_except(merged.segments, {"SPEAKER_0", "SPEAKER_1"})) {
    hybrid_log()->info("hybrid source-aware diarization complete stem_speakers={} merged_speakers={}", a->num_speakers,
                merged.num_speakers);
    return merged;
  }
  hybrid_log()->info("system-stem diarization did not contribute stable remote speaker labels, keeping stem-only attribution "
              "stem_speakers={} merged_speakers={}",
              a->num_speakers, merged.num_speakers);
  return a;
}

SourceAwareOutcome source_aware_work(const std::filesystem::path& recording, const config::DiarizationConfig& config,
                                     const std::optional<std::string>& engine, const DiarizationDeadline& deadline,
                                     const EngineRunner& ml) {
  using O = SourceAwareOutcome;
  StemDiscovery found = discover_stems_failed_closed(recording, deadline);
  if (auto* both = std::get_if<StemDiscovery::Both>(&found.value)) {
    return {O::Both{both->voice, both->system,
                    hybrid_source_aware(both->voice, both->system, config, engine, deadline, ml)}};
  }
  if (auto* only = std::get_if<StemDiscovery::SystemOnly>(&found.value)) {
    std::optional<DiarizationResult> result;
    if (engine) {
      auto m = ml(only->system, config, *engine, deadline);
      if (m) {
        result = std::move(*m);
      } else {
        hybrid_log()->warn("system-stem-only diarization failed inside bounded source-aware worker error={} system_stem={}",
                    m.error().text(), only->system.string());
      }
    }
    return {O::SystemOnly{only->system, only->invalid_partner, std::move(result)}};
  }
  if (auto* voice = std::get_if<StemDiscovery::VoiceOnly>(&found.value)) {
    return {O::VoiceOnly{voice->voice, voice->system, voice->invalid_partner,
                         observe_stem_signal(voice->system, deadline)}};
  }
  return {O::NotApplicable{}};
}

}  // namespace orvane::speakers::diarize
