#include "orvane/copilot_coach/topic.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::copilot_coach::topic {

namespace {

constexpr std::array<std::string_view, 38> stop_words = {
    "about", "after", "again",  "also",    "because", "been",  "before", "being", "could", "from",
    "have",  "into",  "just",   "more",    "next",    "only",  "other",  "should", "that", "their",
    "there", "these", "they",   "this",    "those",   "through", "today", "very",  "want", "were",
    "what",  "when",  "where",  "which",   "while",   "with",  "would",  "your"};

constexpr std::array<std::string_view, 10> decisive_phrases = {
    "we decided", "we agreed", "decision is", "approved", "rejected",
    "go with",    "final answer", "i will",   "we will",  "we'll"};

bool alphanumeric(char32_t cp) {
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(static_cast<UChar32>(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool contains_any(std::string_view text, auto phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

}  // namespace

std::set<std::string> keywords(std::string_view text) {
  std::string lowered = base::text::ascii_lower(base::text::to_valid_utf8(text));
  std::string spaced;
  spaced.reserve(lowered.size());
  for (std::size_t at = 0; at < lowered.size();) {
    auto scalar = base::text::decode(lowered, at);
    unsigned char byte = static_cast<unsigned char>(lowered[at]);
    bool keep = byte < 0x80 ? ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z'))
                            : alphanumeric(scalar.value);
    if (keep) spaced.append(lowered, at, scalar.size);
    else spaced += ' ';
    at += scalar.size;
  }
  std::set<std::string> out;
  for (std::string_view word : base::text::split_white_space(spaced)) {
    if (word.size() <= 3) continue;
    if (std::find(stop_words.begin(), stop_words.end(), word) != stop_words.end()) continue;
    out.emplace(word);
  }
  return out;
}

bool is_decisive_final(std::string_view text) { return contains_any(base::text::ascii_lower(text), decisive_phrases); }

}  // namespace orvane::copilot_coach::topic

namespace orvane::copilot_coach {

namespace {
constexpr std::array<std::string_view, 6> topic_cues = {"moving on",  "next topic", "switching to",
                                                        "turn to",    "separately", "new subject"};
constexpr std::size_t max_topic_keywords = 18;
}  // namespace

std::optional<ObservedShift> TopicShiftDetector::observe_final(std::string_view text) {
  std::set<std::string> found = topic::keywords(text);
  if (found.size() < 4) return std::nullopt;
  if (keywords_.empty()) {
    keywords_ = std::move(found);
    return std::nullopt;
  }
  std::vector<std::string> both, either;
  std::set_intersection(keywords_.begin(), keywords_.end(), found.begin(), found.end(), std::back_inserter(both));
  std::set_union(keywords_.begin(), keywords_.end(), found.begin(), found.end(), std::back_inserter(either));
  double overlap = static_cast<double>(both.size()) / static_cast<double>(std::max<std::size_t>(either.size(), 1));
  bool cue = topic::contains_any(base::text::ascii_lower(text), topic_cues);
  if (cue || (overlap <= 0.1 && keywords_.size() > 3)) {
    ObservedShift shift{{keywords_.begin(), keywords_.end()}, {found.begin(), found.end()}, overlap};
    keywords_ = std::move(found);
    return shift;
  }
  keywords_.insert(found.begin(), found.end());
  while (keywords_.size() > max_topic_keywords) keywords_.erase(keywords_.begin());
  return std::nullopt;
}

}  // namespace orvane::copilot_coach
