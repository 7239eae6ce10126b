#include "orvane/transcribe/decode_hints.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::transcribe {

namespace {

constexpr std::size_t primary_cap = 8;
constexpr std::size_t secondary_cap = 6;
constexpr std::size_t prompt_cap = 12;

bool has_ascii_digit(std::string_view s) { return std::ranges::any_of(s, [](char c) { return c >= '0' && c <= '9'; }); }
bool has_ascii_upper(std::string_view s) { return std::ranges::any_of(s, [](char c) { return c >= 'A' && c <= 'Z'; }); }
bool all_ascii_lower(std::string_view s) { return std::ranges::all_of(s, [](char c) { return c >= 'a' && c <= 'z'; }); }

// The single-word filter: short or all-lowercase words are too likely to be noise.
bool single_word_rejected(std::string_view phrase, bool trusted) {
  if (base::text::split_white_space(phrase).size() != 1) return false;
  const std::size_t n = base::text::count_chars(phrase);
  const bool digit = has_ascii_digit(phrase);
  if (n <= 2 && !digit) return true;
  if (n <= 4 && !trusted && !digit) return true;
  return !has_ascii_upper(phrase) && !digit && all_ascii_lower(phrase);
}

using Origins = std::vector<DecodeHintOrigin>;

std::vector<ScreenedHint> screen_all(const std::vector<DecodeHintCandidate>& list) {
  std::vector<ScreenedHint> out;
  for (const auto& c : list)
    if (auto s = screen_hint_candidate(c.phrase, c.origin)) out.push_back(std::move(*s));
  return out;
}

void admit(const std::vector<ScreenedHint>& items, bool primary, std::size_t cap,
           const std::map<std::string, Origins>& origins, std::set<std::string>& admitted,
           std::vector<AdmittedDecodeHint>& out) {
  for (const auto& item : items) {
    const Origins& key_origins = origins.at(item.key);
    const bool trusted = primary && std::ranges::none_of(key_origins, [](const DecodeHintOrigin& o) {
                           return o.kind == DecodeHintOrigin::Kind::Unknown;
                         });
    if (single_word_rejected(item.phrase, trusted)) continue;
    if (out.size() >= cap) continue;
    if (!admitted.insert(item.key).second) continue;
    out.push_back({item.phrase, key_origins});
  }
}

}  // namespace

DecodeHints DecodeHints::from_typed_candidates(const std::vector<DecodeHintCandidate>& primary,
                                               const std::vector<DecodeHintCandidate>& secondary) {
  const auto first = screen_all(primary);
  const auto second = screen_all(secondary);
  std::map<std::string, Origins> origins;
  for (const auto* list : {&first, &second})
    for (const auto& item : *list) {
      Origins& o = origins[item.key];
      if (std::ranges::find(o, item.origin) == o.end()) o.push_back(item.origin);
    }
  DecodeHints hints;
  hints.candidates = primary;
  hints.secondary_candidates = secondary;
  std::set<std::string> admitted;
  admit(first, true, primary_cap, origins, admitted, hints.phrases);
  admit(second, false, secondary_cap, origins, admitted, hints.secondary_phrases);
  return hints;
}

DecodeHints DecodeHints::with_language(DecodeHints hints, std::optional<std::string_view> language) {
  hints.language.reset();
  if (!language) return hints;
  const std::string_view trimmed = base::text::trim(*language);
  if (trimmed.empty() || base::text::equals_ignore_ascii_case(trimmed, "auto")) return hints;
  hints.language = base::text::ascii_lower(trimmed);
  return hints;
}

DecodeHints DecodeHints::with_additional_typed_candidates(const DecodeHints& existing,
                                                          const std::vector<DecodeHintCandidate>& priority,
                                                          const std::vector<DecodeHintCandidate>& contextual) {
  std::vector<DecodeHintCandidate> first = existing.candidates;
  first.insert(first.end(), priority.begin(), priority.end());
  std::vector<DecodeHintCandidate> second = existing.secondary_candidates;
  second.insert(second.end(), contextual.begin(), contextual.end());
  DecodeHints out = from_typed_candidates(first, second);
  out.format_hint = existing.format_hint;
  out.language = existing.language;
  out.progress = existing.progress;
  return out;
}

DecodeHints DecodeHints::with_additional_candidates(const DecodeHints& existing, const std::vector<std::string>& priority,
                                                    const std::vector<std::string>& contextual) {
  auto typed = [](const std::vector<std::string>& phrases) {
    std::vector<DecodeHintCandidate> out;
    out.reserve(phrases.size());
    for (const auto& p : phrases) out.push_back({p, DecodeHintOrigin{}});
    return out;
  };
  return with_additional_typed_candidates(existing, typed(priority), typed(contextual));
}

std::vector<std::string> DecodeHints::prompt_phrases() const {
  std::vector<std::string> out;
  for (const auto* list : {&phrases, &secondary_phrases})
    for (const auto& p : *list)
      if (out.size() < prompt_cap) out.push_back(p.phrase);
  return out;
}

std::optional<std::string> DecodeHints::whisper_initial_prompt() const {
  const auto listed = prompt_phrases();
  if (listed.empty()) return std::nullopt;
  const std::string joined = fmt::format("{}", fmt::join(listed, ", "));
  if (language && *language == "es")
    return fmt::format("Nombres y términos que pueden aparecer en esta reunión: {}. Respeta la ortografía exacta.",
                       joined);
  return fmt::format("Names and terms that may appear in this audio: {}. Preserve spelling exactly when heard.",
                     joined);
}

std::optional<ScreenedHint> screen_hint_candidate(std::string_view name, DecodeHintOrigin origin) {
  const std::string valid = base::text::to_valid_utf8(name);
  const std::string_view trimmed = base::text::trim_white_space(valid);
  if (trimmed.empty()) return std::nullopt;
  const std::string lower = base::text::ascii_lower(trimmed);
  for (std::string_view placeholder :
       {"unknown", "speaker 0", "speaker 1", "speaker 2", "speaker 3", "unassigned", "unknown speaker"})
    if (lower == placeholder) return std::nullopt;
  const auto at = trimmed.find('@');
  if (at != std::string_view::npos && at != 0 && trimmed.find('.', at + 1) != std::string_view::npos)
    return std::nullopt;
  return ScreenedHint{std::string(trimmed), base::text::to_lower(trimmed), origin};
}

std::optional<std::string> shift_line_timestamp(std::string_view line, double offset_secs) {
  const std::string_view trimmed = base::text::trim_white_space(line);
  if (!trimmed.starts_with('[')) return std::nullopt;
  const auto close = trimmed.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view inside = trimmed.substr(1, close - 1);
  const auto clock = base::timefmt::read_clock_duration(
      inside, {.min_parts = 2, .max_parts = 2, .plus = base::timefmt::ClockForm::Plus::every_part, .max_digits = 18});
  if (!clock) return std::nullopt;
  const double t = offset_secs + static_cast<double>(*clock);
  const auto m = static_cast<std::uint64_t>(std::floor(t / 60.0));
  const auto s = static_cast<std::uint64_t>(std::floor(std::fmod(t, 60.0)));
  return fmt::format("[{}:{:02}] {}", m, s, base::text::trim_white_space(trimmed.substr(close + 1)));
}

}  // namespace orvane::transcribe
