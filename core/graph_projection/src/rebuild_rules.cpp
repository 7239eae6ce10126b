// The rules the rebuild is made of, each a pure function of its inputs (the speaker
// labels charge the run as they are found): meeting people and display names,
// durations, commitment statuses and keys, topics from titles, transcript speakers and
// the speaker corrections laid over a note's speaker map.
#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <unordered_set>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/graph/text_helpers.hpp"
#include "orvane/graph_projection/person_selector.hpp"
#include "orvane/graph_projection/rebuild.hpp"
#include "orvane/knowledge/slug.hpp"
#include "orvane/note/layout.hpp"

namespace orvane::graph_projection {
namespace {

using note::markdown::AttributionConfidence;
using note::markdown::SpeakerAttribution;

constexpr std::array<std::string_view, 33> topic_stop_words = {
    "a",    "an",   "and",    "as",   "at",         "by",     "for",    "from",   "in",     "of",   "on",
    "or",   "the",  "to",     "with", "we",         "should", "will",   "be",     "is",     "are",  "use",
    "using", "meeting", "call", "sync", "chat", "discussion", "review", "update", "weekly", "daily", "standup"};

int role_rank(std::string_view role) {
  if (role == "attendee") return 0;
  if (role == "speaker") return 1;
  return 2;
}

std::string_view trimmed(std::string_view s) {
  return base::text::valid_utf8(s) ? base::text::trim_white_space(s) : base::text::trim_raw(s);
}

std::size_t word_count(std::string_view s) {
  return base::text::valid_utf8(s) ? base::text::split_white_space(s).size()
                                   : base::text::count_words(base::text::to_valid_utf8(s));
}

std::string_view without_leading_space(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const base::text::Scalar c = base::text::decode(s, at);
    if (!c.valid || !base::text::is_white_space(c.value)) break;
    at += c.size;
  }
  return s.substr(at);
}

// "%Y-%m-%d": a real calendar date, month and day of one or two digits.
std::optional<std::array<int, 3>> plain_date(std::string_view text) {
  std::array<int, 3> parts{};
  std::size_t at = 0;
  for (std::size_t part = 0; part < 3; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '-') return std::nullopt;
      ++at;
    }
    const std::size_t start = at;
    std::int64_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 9) value = value * 10 + (text[at++] - '0');
    const std::size_t digits = at - start;
    if (digits == 0 || (part > 0 && digits > 2)) return std::nullopt;
    parts[part] = static_cast<int>(value);
  }
  if (at != text.size()) return std::nullopt;
  const auto [y, m, d] = parts;
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  constexpr std::array<int, 12> days = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > days[static_cast<std::size_t>(m - 1)] || (m == 2 && d == 29 && !leap)) return std::nullopt;
  return parts;
}

}  // namespace

std::string label_key(std::string_view text) { return knowledge::slugify(text); }

void merge_meeting_person(std::vector<MeetingPerson>& people, const speakers::person_identity::ResolvedPerson& person,
                          std::string_view role) {
  const auto entry = std::ranges::find(people, person.slug, &MeetingPerson::slug);
  if (entry == people.end()) {
    people.push_back({person.slug, person.name, person.aliases, std::string(role)});
    return;
  }
  if (trimmed(person.name).size() > trimmed(entry->name).size()) entry->name = person.name;
  for (const std::string& alias : person.aliases) {
    const std::string_view t = trimmed(alias);
    if (t.empty() ||
        std::ranges::any_of(entry->aliases, [&](const std::string& a) { return base::text::equals_ignore_ascii_case(a, t); }))
      continue;
    entry->aliases.emplace_back(t);
  }
  if (role_rank(role) < role_rank(entry->role)) entry->role = std::string(role);
}

std::string choose_display_name(std::string_view slug, std::string_view current, std::string_view candidate) {
  const auto score = [&](std::string_view name) {
    return std::tuple(label_key(name) == slug, word_count(name), base::text::count_chars(name));
  };
  const auto sc = score(current);
  const auto sn = score(candidate);
  if (sc != sn) return std::string(sc > sn ? current : candidate);
  const std::string lc = base::text::to_lower(current);
  const std::string ln = base::text::to_lower(candidate);
  if (lc != ln) return std::string(ln < lc ? candidate : current);
  return std::string(candidate < current ? candidate : current);
}

std::optional<std::int64_t> duration_secs(std::string_view text) {
  const auto secs = base::timefmt::read_unit_duration(text, std::numeric_limits<std::int64_t>::max());
  if (!secs) return std::nullopt;
  return static_cast<std::int64_t>(*secs);
}

std::optional<std::string> commitment_status(std::string_view status, const std::optional<std::string>& due,
                                             std::chrono::system_clock::time_point now) {
  if (status == "stale") return "stale";
  if (status != "open") return std::nullopt;
  if (!due) return "open";
  if (const auto date = plain_date(*due)) {
    const base::timefmt::DateTime today = base::timefmt::to_local(now);
    const bool earlier = std::tuple((*date)[0], (*date)[1], (*date)[2]) < std::tuple(today.year, today.month, today.day);
    return earlier ? "stale" : "open";
  }
  if (const auto instant = base::timefmt::parse_rfc3339(*due)) {
    const std::int64_t due_seconds = base::timefmt::unix_seconds(*instant);
    const auto since_epoch = now.time_since_epoch();
    const std::int64_t now_seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
    const auto now_nanos = (since_epoch - std::chrono::floor<std::chrono::seconds>(since_epoch)).count();
    const bool earlier = std::pair(due_seconds, static_cast<std::int64_t>(instant->nanosecond)) <
                         std::pair(now_seconds, static_cast<std::int64_t>(now_nanos));
    return earlier ? "stale" : "open";
  }
  return "open";
}

std::string commitment_key(std::string_view text, std::optional<std::int64_t> person_id,
                           const std::optional<std::string>& owner_name, const std::optional<std::string>& due) {
  std::string key = normalize_words(text);
  key.push_back('\0');
  if (person_id) key += "id:" + std::to_string(*person_id);
  else if (owner_name) key += normalize_words(*owner_name);
  key.push_back('\0');
  if (due) key += normalize_words(*due);
  return key;
}

std::vector<std::string> title_keywords(std::string_view text) {
  // Between the slug's dashes stand the title's lower-cased alphanumeric runs.
  const std::string slug = knowledge::slugify(text);
  std::vector<std::string> out;
  std::string_view rest = slug;
  while (!rest.empty()) {
    const std::size_t dash = rest.find('-');
    const std::string_view word = rest.substr(0, dash);
    if (word.size() >= 4 && std::ranges::find(topic_stop_words, word) == topic_stop_words.end()) out.emplace_back(word);
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  return out;
}

namespace {

// The speaker label a transcript line opens with ("[Name 0:01:23] ..."), its words
// title-cased and joined by single spaces; none for any other line.
std::optional<std::string> line_speaker(std::string_view raw) {
  // Only the leading white space matters for the "[": a full trim would decode every
  // line of every transcript.
  const std::string_view line = without_leading_space(raw);
  const std::size_t close = line.find(']');
  if (!line.starts_with('[') || close == std::string_view::npos) return std::nullopt;
  const std::string_view inner = line.substr(1, close - 1);
  const std::size_t space = inner.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view stamp = inner.substr(space + 1);
  const std::string_view name = trimmed(inner.substr(0, space));
  const bool is_stamp = stamp.find(':') != std::string_view::npos &&
                        std::ranges::all_of(stamp, [](char c) { return (c >= '0' && c <= '9') || c == ':'; });
  if (!is_stamp || name.empty() || name.size() > entity_field_limit) return std::nullopt;
  std::string label;
  for (const std::string& word : graph::title_case_words(name)) label.append(label.empty() ? "" : " ").append(word);
  return label;
}

// Hands `found(label, line)` the line of each speaker's first appearance, in order;
// `each_line` is asked before every line and ends the scan with its error.
template <class EachLine, class Found>
std::expected<void, GraphError> first_speaker_lines(std::string_view body, EachLine&& each_line, Found&& found) {
  std::unordered_set<std::string> seen;
  std::string_view rest = body;
  while (true) {
    if (auto ok = each_line(); !ok) return ok;
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    if (auto label = line_speaker(line); label && !seen.contains(*label)) {
      if (auto ok = found(*label, line); !ok) return ok;
      seen.insert(std::move(*label));
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return {};
}

}  // namespace

std::expected<std::vector<std::string>, GraphError> transcript_speaker_labels(std::string_view body,
                                                                             ProjectionBudget& budget,
                                                                             const ProjectionDeadline& deadline) {
  std::vector<std::string> labels;
  auto scanned = first_speaker_lines(
      body, [&] { return check_deadline(deadline); },
      [&](std::string& label, std::string_view) -> std::expected<void, GraphError> {
        if (auto ok = charge_items(budget, 1, deadline); !ok) return ok;
        if (auto ok = charge_entity_string(budget, label.size(), deadline); !ok) return ok;
        labels.push_back(label);
        return {};
      });
  if (!scanned) return std::unexpected(scanned.error());
  return labels;
}

std::expected<std::string, GraphError> rebuild_excerpt(std::string_view text, const ProjectionDeadline& deadline) {
  const std::string_view body = note::markdown::split_frontmatter(text).body;
  // The body is a view into `text`: everything before it is the front matter.
  std::string excerpt(text.substr(0, static_cast<std::size_t>(body.data() - text.data())));
  bool first = true;
  auto scanned = first_speaker_lines(
      body, [&] { return check_deadline(deadline); },
      [&](const std::string&, std::string_view line) -> std::expected<void, GraphError> {
        // Lines joined, not ended, by line feeds: a body of one line stays one line.
        excerpt.append(first ? "" : "\n").append(line);
        first = false;
        return {};
      });
  if (!scanned) return std::unexpected(scanned.error());
  return excerpt;
}

std::vector<SpeakerAttribution> apply_speaker_corrections(std::span<const SpeakerAttribution> speaker_map,
                                                          std::span<const std::pair<std::string, std::string>> corrections,
                                                          std::span<const std::string> labels) {
  std::vector<SpeakerAttribution> merged(speaker_map.begin(), speaker_map.end());
  for (const auto& [label, name] : corrections) {
    if (const auto entry = std::ranges::find(merged, label, &SpeakerAttribution::speaker_label); entry != merged.end()) {
      entry->name = name;
      entry->source = "manual";
      entry->confidence = AttributionConfidence::High;
    } else if (std::ranges::any_of(labels, [&](const std::string& l) { return base::text::equals_ignore_ascii_case(l, label); })) {
      merged.push_back({label, name, AttributionConfidence::High, "manual"});
    }
  }
  return merged;
}

}  // namespace orvane::graph_projection
