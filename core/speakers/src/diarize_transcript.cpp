#include "orvane/base/timefmt.hpp"
#include "orvane/speakers/diarize_transcript.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "orvane/base/diag.hpp"
#include "orvane/base/text/ascii.hpp"

namespace orvane::speakers::diarize {

namespace {

constexpr std::string_view unknown_label = "UNKNOWN";

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

struct TimedLine {
  std::string_view content;  // between the first "[" and the first "]"
  std::string_view rest;     // after that "]"
};

std::optional<TimedLine> timed_line(std::string_view line) {
  if (!line.starts_with('[')) return std::nullopt;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return TimedLine{line.substr(1, close - 1), line.substr(close + 1)};
}

std::optional<double> line_seconds(std::string_view content) {
  return base::timefmt::read_clock_seconds(content, {.plus = base::timefmt::ClockForm::Plus::every_part});
}

std::string_view trimmed(std::string_view s) { return base::text::trim(s); }

struct Entry {
  std::string label;
  double start = 0.0;
  double end = 0.0;
};

struct Event {
  const std::string* speaker;
  double time;
  int delta;
};

std::vector<Entry> timeline(const std::vector<SpeakerSegment>& segments) {
  std::vector<Event> events;
  for (const SpeakerSegment& s : segments) {
    if (!std::isfinite(s.start) || s.start < 0.0 || !std::isfinite(s.end) || !(s.start < s.end)) continue;
    events.push_back({&s.speaker, s.start, +1});
    events.push_back({&s.speaker, s.end, -1});
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });

  std::vector<Entry> out;
  std::map<std::string_view, int> open;
  double previous = 0.0;
  for (const Event& e : events) {
    if (previous < e.time && !open.empty()) {
      const std::string label = open.size() == 1 ? std::string(open.begin()->first) : std::string(unknown_label);
      if (!out.empty() && out.back().label == label && out.back().end == previous) {
        out.back().end = e.time;
      } else {
        out.push_back({label, previous, e.time});
      }
    }
    int& count = open[*e.speaker];
    count += e.delta;
    if (count <= 0) open.erase(*e.speaker);
    previous = e.time;
  }
  return out;
}

std::optional<std::string> dominant_speaker(const std::vector<Entry>& entries) {
  std::map<std::string, double> totals;
  double total = 0.0;
  for (const Entry& e : entries) {
    const double d = std::max(e.end - e.start, 0.0);
    totals[e.label] += d;
    total += d;
  }
  if (total <= std::numeric_limits<double>::epsilon()) return std::nullopt;
  const auto best = std::max_element(totals.begin(), totals.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  if (best->second / total < 0.6 || best->first == unknown_label) return std::nullopt;
  return best->first;
}

struct Lookup {
  std::string label;
  bool overlapped = false;
};

Lookup lookup(const std::vector<Entry>& entries, double t, double tolerance) {
  const auto g = std::partition_point(entries.begin(), entries.end(), [t](const Entry& e) { return e.end <= t; });
  const Entry* hit = nullptr;
  if (g != entries.end() && (g->start <= t || g->start - t <= tolerance)) {
    hit = &*g;
  } else if (g != entries.begin()) {
    const Entry& before = *(g - 1);
    const double gap = t - before.end;
    if (gap >= 0.0 && gap <= 0.5) hit = &before;
  }
  if (hit == nullptr) return {std::string(unknown_label), false};
  return {hit->label, hit->label == unknown_label};
}

struct LabelledLine {
  std::string_view line;
  std::optional<TimedLine> timed;
  Lookup found;
};

}  // namespace

std::string apply_speakers(std::string_view transcript, const DiarizationResult& result) {
  const std::vector<Entry> entries = timeline(result.segments);
  const std::optional<std::string> dominant = dominant_speaker(entries);
  const double tolerance = result.stem_attributed ? 2.0 : 0.5;

  std::vector<LabelledLine> lines;
  std::size_t matched = 0;
  std::size_t unknown = 0;
  for (std::string_view line : split_lines(transcript)) {
    LabelledLine out{line, timed_line(line), {}};
    const std::optional<double> t = out.timed ? line_seconds(out.timed->content) : std::nullopt;
    if (!t) out.timed.reset();
    if (out.timed) {
      out.found = lookup(entries, *t, tolerance);
      (out.found.label == unknown_label ? unknown : matched) += 1;
    }
    lines.push_back(std::move(out));
  }

  auto is_open = [](const LabelledLine& l) { return l.timed && l.found.label == unknown_label && !l.found.overlapped; };
  const auto first = std::find_if(lines.begin(), lines.end(), [](const LabelledLine& l) { return l.timed.has_value(); });
  if (first != lines.end() && is_open(*first)) {
    const auto donor = std::find_if(first + 1, lines.end(), [](const LabelledLine& l) {
      return l.timed && l.found.label != unknown_label;
    });
    if (donor != lines.end()) {
      first->found.label = donor->found.label;
      --unknown;
      ++matched;
    }
  }
  if (matched == 0 && dominant) {
    for (LabelledLine& l : lines) {
      if (!is_open(l)) continue;
      l.found.label = *dominant;
      --unknown;
      ++matched;
    }
  }

  std::string out;
  out.reserve(transcript.size() + lines.size() * 12);
  for (const LabelledLine& l : lines) {
    if (!l.timed) {
      out.append(l.line).push_back('\n');
      continue;
    }
    out.push_back('[');
    out.append(l.found.label).push_back(' ');
    out.append(l.timed->content).append("] ");
    out.append(trimmed(l.timed->rest)).push_back('\n');
  }
  if (unknown > 0) {
    base::diag::logger("orvane_core::diarize")
        ->warn("speaker attribution results — high unknown count may indicate timestamp/segment mismatch "
               "unknown={} matched={}",
               unknown, matched);
  }
  return out;
}

std::map<std::string, std::string> speaker_name_map(std::span<const SpeakerAttribution> attributions) {
  std::map<std::string, std::string> names;
  for (const SpeakerAttribution& a : attributions) {
    if (a.confidence == Confidence::High) names[a.speaker_label] = a.name;
  }
  return names;
}

std::string label_safe_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '[' || c == ']' || u < 0x20 || u == 0x7f) c = ' ';
  }
  return out;
}

std::string apply_confirmed_names(std::string_view transcript, std::span<const SpeakerAttribution> attributions) {
  const std::map<std::string, std::string> names = speaker_name_map(attributions);
  if (names.empty()) return std::string(transcript);

  std::string out;
  out.reserve(transcript.size());
  for (std::string_view line : split_lines(transcript)) {
    const std::optional<TimedLine> timed = timed_line(line);
    const std::size_t space = timed ? timed->content.find(' ') : std::string_view::npos;
    if (space == std::string_view::npos) {
      out.append(line).push_back('\n');
      continue;
    }
    const auto name = names.find(std::string(timed->content.substr(0, space)));
    const std::string_view text = trimmed(timed->rest);
    if (name == names.end() || (!text.empty() && text.starts_with('[') && text.ends_with(']'))) {
      out.append(line).push_back('\n');
      continue;
    }
    out.push_back('[');
    out.append(label_safe_name(name->second)).push_back(' ');
    out.append(timed->content.substr(space + 1));
    out.append(line.substr(timed->content.size() + 1)).push_back('\n');
  }
  return out;
}

}  // namespace orvane::speakers::diarize
