#include "orvane/search/report_text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <vector>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::search {

namespace {

constexpr std::array<std::string_view, 23> stopwords = {
    "a",  "an", "and", "as",   "at", "by",     "for",  "from", "in", "of", "on",  "or",
    "the", "to", "with", "we", "should", "will", "be", "is",   "are", "use", "using"};

bool alphanumeric(char32_t cp) {
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string joined_words(std::string_view valid) {
  std::string out;
  for (std::string_view word : text::split_white_space(valid)) {
    if (!out.empty()) out += ' ';
    for (char c : word) out += ascii_lower(c);
  }
  return out;
}

// `word` without the characters at either end that are neither letters nor digits.
std::string_view trim_to_alphanumeric(std::string_view word) {
  std::size_t begin = word.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < word.size();) {
    const text::Scalar s = text::decode(word, at);
    if (s.valid && alphanumeric(s.value)) {
      begin = std::min(begin, at);
      end = at + s.size;
    }
    at += s.size;
  }
  return begin < end ? word.substr(begin, end - begin) : std::string_view{};
}

}  // namespace

std::string normalize_term(std::string_view text) { return joined_words(text::to_valid_utf8(text)); }

std::string normalize_phrase(std::string_view text) {
  const std::string valid = text::to_valid_utf8(text);
  std::string spaced;
  for (std::size_t at = 0; at < valid.size();) {
    const text::Scalar s = text::decode(valid, at);
    if (alphanumeric(s.value) || text::is_white_space(s.value))
      spaced.append(valid, at, s.size);
    else
      spaced += ' ';
    at += s.size;
  }
  return joined_words(spaced);
}

std::string topic_key(std::string_view text) {
  const std::string valid = text::to_valid_utf8(text);
  std::string key;
  int kept = 0;
  for (std::string_view raw : text::split_white_space(valid)) {
    const std::string_view word = trim_to_alphanumeric(raw);
    if (word.empty()) continue;
    std::string lower = text::to_lower(word);
    if (std::ranges::find(stopwords, lower) != stopwords.end()) continue;
    if (kept++ == 4) break;
    if (!key.empty()) key += ' ';
    key += lower;
  }
  return key;
}

SpeakerLabelMap speaker_label_map(std::span<const markdown::SpeakerAttribution> speaker_map) {
  SpeakerLabelMap labels;
  for (const markdown::SpeakerAttribution& entry : speaker_map) {
    if (entry.confidence != markdown::AttributionConfidence::High) continue;
    labels.insert_or_assign(entry.speaker_label, SpeakerName{entry.name, "speaker_map"});
  }
  return labels;
}

ResolvedIdentity resolve_identity(const std::optional<std::string>& label, const SpeakerLabelMap& labels) {
  if (!label) return {};
  const std::string valid = text::to_valid_utf8(*label);
  const std::string trimmed(text::trim_white_space(valid));
  if (trimmed.empty()) return {};
  if (const auto found = labels.find(trimmed); found != labels.end())
    return {found->second.name, trimmed, found->second.provenance};
  return {trimmed, std::nullopt, std::nullopt};
}

bool identity_matches(const ResolvedIdentity& identity, std::string_view query) {
  if (identity.who && text::to_lower(*identity.who).contains(query)) return true;
  return identity.who_original && text::to_lower(*identity.who_original).contains(query);
}

}  // namespace orvane::search
