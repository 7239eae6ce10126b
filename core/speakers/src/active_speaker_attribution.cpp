#include "orvane/speakers/active_speaker_attribution.hpp"

#include <algorithm>
#include <cmath>

#include "active_speaker_windows.hpp"
#include "orvane/speakers/voice_store.hpp"

namespace orvane::speakers::active_speaker {

namespace {

struct Participant {
  std::string name;
  std::vector<MsRange> ranges;
  std::map<std::string, std::uint64_t> app_ms;
  std::optional<std::string> app;
};

std::map<std::string, Participant> participants_of(std::span<const ActiveSpeakerEvent> events) {
  std::map<std::string, Participant> out;
  for (const ActiveSpeakerEvent& e : events) {
    const auto name = clean_display_name(e.participant_display_name);
    if (!name) continue;
    auto [it, fresh] = out.try_emplace(voice::person_slug(*name));
    if (fresh) it->second.name = *name;
    it->second.ranges.emplace_back(e.offset_ms_start, e.offset_ms_end);
    if (e.app) it->second.app_ms[*e.app] += e.offset_ms_end - e.offset_ms_start;
  }
  for (auto& [slug, p] : out) {
    p.ranges = merge_ranges(std::move(p.ranges));
    // Largest total; equal totals go to the smallest name, which the map visits first.
    std::uint64_t best = 0;
    for (const auto& [app, ms] : p.app_ms) {
      if (!p.app || ms > best) {
        p.app = app;
        best = ms;
      }
    }
  }
  return out;
}

std::map<std::string, std::vector<MsRange>> ranges_by_label(std::span<const diarize::SpeakerSegment> segments) {
  std::map<std::string, std::vector<MsRange>> out;
  for (const diarize::SpeakerSegment& s : segments) out[s.speaker].emplace_back(seconds_to_ms(s.start), seconds_to_ms(s.end));
  for (auto& [label, ranges] : out) ranges = merge_ranges(std::move(ranges));
  return out;
}

}  // namespace

std::uint64_t seconds_to_ms(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
  const double ms = std::round(seconds * 1000.0);
  return ms >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(ms);
}

std::uint64_t total_ms(std::span<const MsRange> ranges) {
  std::uint64_t sum = 0;
  for (const auto& [s, e] : ranges) sum += e - s;
  return sum;
}

std::vector<MsRange> merge_ranges(std::vector<MsRange> ranges) {
  std::erase_if(ranges, [](const MsRange& r) { return r.first >= r.second; });
  std::sort(ranges.begin(), ranges.end());
  std::vector<MsRange> out;
  for (const MsRange& r : ranges) {
    if (!out.empty() && r.first <= out.back().second) {
      out.back().second = std::max(out.back().second, r.second);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

std::vector<MsRange> subtract_ranges(std::span<const MsRange> a, std::span<const MsRange> b) {
  std::vector<MsRange> out;
  for (const MsRange& r : a) {
    std::uint64_t cursor = r.first;
    for (const MsRange& cut : b) {
      if (cut.second <= cursor || cut.first >= r.second) continue;
      if (cut.first > cursor) out.emplace_back(cursor, cut.first);
      cursor = std::max(cursor, cut.second);
      if (cursor >= r.second) break;
    }
    if (cursor < r.second) out.emplace_back(cursor, r.second);
  }
  return out;
}

std::vector<MsRange> intersect_ranges(std::span<const MsRange> a, std::span<const MsRange> b) {
  std::vector<MsRange> out;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const std::uint64_t start = std::max(a[i].first, b[j].first);
    const std::uint64_t end = std::min(a[i].second, b[j].second);
    if (start < end) out.emplace_back(start, end);
    if (a[i].second < b[j].second) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

std::map<std::string, std::vector<MsRange>> solo_speech_by_label(std::span<const diarize::SpeakerSegment> segments) {
  const auto by_label = ranges_by_label(segments);
  std::map<std::string, std::vector<MsRange>> out;
  for (const auto& [label, ranges] : by_label) {
    std::vector<MsRange> others;
    for (const auto& [other, r] : by_label) {
      if (other != label) others.insert(others.end(), r.begin(), r.end());
    }
    out[label] = subtract_ranges(ranges, merge_ranges(std::move(others)));
  }
  return out;
}

std::vector<UiSpeakerMatch> attribute_labels(std::span<const diarize::SpeakerSegment> segments,
                                             std::span<const ActiveSpeakerEvent> events,
                                             const UiMatchThresholds& thresholds) {
  if (segments.empty() || events.empty()) return {};
  const auto participants = participants_of(events);
  const auto solo = solo_speech_by_label(segments);
  const auto turns_by_label = ranges_by_label(segments);
  std::vector<UiSpeakerMatch> matches;
  for (const auto& [label, s] : solo) {
    const std::uint64_t n = total_ms(s);
    if (n == 0 || n < thresholds.min_solo_ms) continue;
    std::vector<std::pair<std::uint64_t, const Participant*>> ranked;
    for (const auto& [slug, p] : participants) {
      const std::uint64_t overlap = total_ms(intersect_ranges(s, p.ranges));
      if (overlap > 0) ranked.emplace_back(overlap, &p);
    }
    if (ranked.empty()) continue;
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      return a.second->name < b.second->name;
    });
    const std::uint64_t best = ranked[0].first;
    const std::uint64_t runner = ranked.size() > 1 ? ranked[1].first : 0;
    if (best * 100 < n * thresholds.min_share_percent || (best - runner) * 100 < n * thresholds.min_margin_percent) {
      continue;
    }
    const Participant& winner = *ranked[0].second;
    UiSpeakerMatch m{label, winner.name, winner.app, intersect_ranges(s, winner.ranges), best, runner, n, 0, 0};
    for (const MsRange& turn : turns_by_label.at(label)) {
      const std::vector<MsRange> part = intersect_ranges(std::span<const MsRange>(&turn, 1), s);
      const std::uint64_t v = total_ms(part);
      if (v < 500) continue;
      ++m.total_turns;
      if (total_ms(intersect_ranges(part, winner.ranges)) * 2 >= v) ++m.matched_turns;
    }
    matches.push_back(std::move(m));
  }
  std::map<std::string, int> wins;
  for (const UiSpeakerMatch& m : matches) ++wins[voice::person_slug(m.name)];
  std::erase_if(matches, [&](const UiSpeakerMatch& m) { return wins[voice::person_slug(m.name)] > 1; });
  return matches;
}

std::vector<UiSpeakerMatch> ui_matches_for_audio(const std::filesystem::path& audio,
                                                 std::span<const diarize::SpeakerSegment> segments) {
  const auto sidecar = sidecar_path(audio);
  if (!sidecar) return {};
  const std::vector<ActiveSpeakerEvent> events = load_events(*sidecar);
  return attribute_labels(segments, events, UiMatchThresholds{});
}

}  // namespace orvane::speakers::active_speaker
