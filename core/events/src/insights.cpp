// Insights from a summary's lists: plain substring tests over short lines, so the same
// summary always gives the same insights and a re-run can recognise what it logged.
#include "orvane/events/insights.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/events/log.hpp"

namespace orvane::events {

namespace {

namespace text = base::text;

std::string lower(std::string_view s) { return text::to_lower(s); }

// Lower-cased and trimmed, the form keys and meetings compare in.
std::string key_form(std::string_view s) { return std::string(text::trim_white_space(lower(s))); }

std::optional<std::string> key_form_opt(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return key_form(*s);
}

bool contains_any(std::string_view haystack, std::span<const std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return haystack.find(n) != std::string_view::npos; });
}

constexpr std::array<std::string_view, 8> explicit_phrases = {
    "we decided", "we agreed", "decision:", "approved", "we will", "we're going with", "final decision", "confirmed"};
constexpr std::array<std::string_view, 6> tentative_phrases = {
    "we should consider", "might want to", "we could", "possibly", "maybe", "thinking about"};

InsightConfidence decision_confidence(std::string_view line) {
  const std::string folded = lower(line);
  if (contains_any(folded, explicit_phrases)) return InsightConfidence::Explicit;
  if (contains_any(folded, tentative_phrases)) return InsightConfidence::Tentative;
  return InsightConfidence::Strong;
}

// The text before the first separator that leaves 2 to 60 bytes, trimmed.
std::optional<std::string> decision_topic(std::string_view line) {
  static constexpr std::array<std::string_view, 3> separators = {": ", " \u2013 ", " \u2014 "};
  for (std::string_view sep : separators) {
    const auto at = line.find(sep);
    if (at == std::string_view::npos) continue;
    const std::string_view prefix = text::trim_raw(line.substr(0, at));
    if (prefix.size() >= 2 && prefix.size() <= 60) return std::string(prefix);
  }
  return std::nullopt;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The deadline after a plain "by ": letters and digits of any script, spaces, "-" and "/".
std::optional<std::string> plain_by_deadline(std::string_view folded) {
  const auto at = folded.find("by ");
  if (at == std::string_view::npos) return std::nullopt;
  if (at > 0 && ascii_letter(folded[at - 1])) return std::nullopt;  // "nearby "
  std::size_t end = at + 3;
  while (end < folded.size()) {
    const text::Scalar s = text::decode(folded, end);
    const bool keep = s.valid && (s.value == U' ' || s.value == U'-' || s.value == U'/' ||
                                  u_isalnum(static_cast<UChar32>(s.value)));
    if (!keep) break;
    end += s.size;
  }
  const std::string_view found = text::trim_white_space(folded.substr(at + 3, end - at - 3));
  if (found.empty() || found.size() > 30) return std::nullopt;
  return std::string(found);
}

MeetingInsight base_insight(InsightKind kind, std::string_view source_meeting, std::span<const std::string> participants) {
  MeetingInsight insight;
  insight.kind = kind;
  insight.participants.assign(participants.begin(), participants.end());
  insight.source_meeting = std::string(source_meeting);
  return insight;
}

}  // namespace

InsightKey InsightKey::from_insight(const MeetingInsight& insight) {
  return InsightKey{insight.kind,
                    key_form(insight.content),
                    key_form(insight.source_meeting),
                    key_form_opt(insight.owner),
                    key_form_opt(insight.deadline),
                    key_form_opt(insight.topic)};
}

std::pair<std::optional<std::string>, std::string> split_owner(std::string_view line) {
  if (!line.starts_with('@')) return {std::nullopt, std::string(line)};
  const auto colon = line.find(':', 1);
  if (colon == std::string_view::npos) return {std::nullopt, std::string(line)};
  const std::string_view owner = text::trim_raw(line.substr(1, colon - 1));
  if (owner.empty()) return {std::nullopt, std::string(line)};
  return {std::string(owner), std::string(text::trim_raw(line.substr(colon + 1)))};
}

std::optional<std::string> extract_deadline(std::string_view line) {
  const std::string folded = lower(line);
  static constexpr std::array<std::string_view, 3> markers = {"(due ", "(by ", "(deadline "};
  for (std::string_view marker : markers) {
    const auto at = folded.find(marker);
    if (at == std::string::npos) continue;
    const auto close = folded.find(')', at + marker.size());
    if (close == std::string::npos) continue;
    return std::string(text::trim_white_space(std::string_view(folded).substr(at + marker.size(), close - at - marker.size())));
  }
  return plain_by_deadline(folded);
}

std::set<InsightKey> insight_keys_for_meeting(std::span<const InsightRecord> records, std::string_view source_meeting) {
  const std::string meeting = key_form(source_meeting);
  std::set<InsightKey> keys;
  for (const InsightRecord& record : records)
    if (key_form(record.insight.source_meeting) == meeting) keys.insert(InsightKey::from_insight(record.insight));
  return keys;
}

bool append_insight_event(std::set<InsightKey>& known, const MeetingInsight& insight, std::string_view meeting_title) {
  if (!known.insert(InsightKey::from_insight(insight)).second) return false;
  append_event(MeetingInsightExtracted{insight, std::string(meeting_title)});
  return true;
}

void emit_insights_from_summary(const SummaryLists& summary, std::string_view source_meeting,
                                std::string_view meeting_title, std::span<const std::string> participants) {
  std::set<InsightKey> known = insight_keys_for_meeting(read_insights(), source_meeting);
  auto emit = [&](const MeetingInsight& insight) { append_insight_event(known, insight, meeting_title); };

  for (const std::string& line : summary.decisions) {
    MeetingInsight insight = base_insight(InsightKind::Decision, source_meeting, participants);
    insight.content = line;
    insight.confidence = decision_confidence(line);
    insight.topic = decision_topic(line);
    emit(insight);
  }
  std::set<std::string> action_texts;
  for (const std::string& line : summary.action_items) {
    MeetingInsight insight = base_insight(InsightKind::Commitment, source_meeting, participants);
    std::tie(insight.owner, insight.content) = split_owner(line);
    insight.deadline = extract_deadline(line);
    insight.confidence = insight.owner ? InsightConfidence::Strong : InsightConfidence::Inferred;
    action_texts.insert(lower(insight.content));
    emit(insight);
  }
  for (const std::string& line : summary.commitments) {
    MeetingInsight insight = base_insight(InsightKind::Commitment, source_meeting, participants);
    std::tie(insight.owner, insight.content) = split_owner(line);
    if (action_texts.contains(lower(insight.content))) continue;  // already emitted as an action item
    insight.deadline = extract_deadline(line);
    insight.confidence = InsightConfidence::Strong;
    emit(insight);
  }
  for (const std::string& line : summary.open_questions) {
    MeetingInsight insight = base_insight(InsightKind::Question, source_meeting, participants);
    std::tie(insight.owner, insight.content) = split_owner(line);
    insight.confidence = InsightConfidence::Inferred;
    emit(insight);
  }
}

std::vector<InsightRecord> read_insights(const InsightFilter& filter) {
  const std::optional<std::string> wanted = filter.participant ? std::optional(lower(*filter.participant)) : std::nullopt;
  auto names_match = [&](const MeetingInsight& insight) {
    if (!wanted) return true;
    auto has = [&](const std::string& name) { return lower(name).find(*wanted) != std::string::npos; };
    return std::any_of(insight.participants.begin(), insight.participants.end(), has) ||
           (insight.owner && has(*insight.owner));
  };
  std::vector<InsightRecord> out;
  // Only the lines that may be insights are parsed: every summary reads the whole log.
  for (EventEnvelope& envelope : read_events_of_kind(EventKind::MeetingInsightExtracted, filter.since)) {
    auto* extracted = std::get_if<MeetingInsightExtracted>(&envelope.event);
    if (!extracted) continue;
    const MeetingInsight& insight = extracted->insight;
    if (filter.kind && insight.kind != *filter.kind) continue;
    if (filter.min_confidence && insight.confidence < *filter.min_confidence) continue;
    if (!names_match(insight)) continue;
    out.push_back(InsightRecord{std::move(extracted->insight), envelope.timestamp, std::move(extracted->meeting_title)});
  }
  if (filter.limit && *filter.limit < out.size())
    out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(*filter.limit));
  return out;
}

}  // namespace orvane::events
