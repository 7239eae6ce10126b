#include "orvane/pipeline/self_introduction.hpp"

#include <algorithm>
#include <optional>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/edit_distance.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/names.hpp"

namespace orvane::pipeline {

namespace {

constexpr std::string_view phrases[] = {"this is ",      "hey, this is ",       "hey this is ",    "okay, this is ",
                                        "ok, this is ", "all right, this is ", "alright, this is "};

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// [begin, end) of `text` with non-alphanumeric ASCII trimmed from both ends.
std::pair<std::size_t, std::size_t> alnum_core(std::string_view text, std::size_t begin, std::size_t end) {
  while (begin < end && !is_ascii_alnum(text[begin])) ++begin;
  while (end > begin && !is_ascii_alnum(text[end - 1])) --end;
  return {begin, end};
}

struct Rules {
  std::string name;
  std::vector<std::string> variants;
  std::vector<std::string> other_first_names;  // lower-cased

  bool loose_match(std::string_view word) const {
    if (std::find(other_first_names.begin(), other_first_names.end(), base::text::ascii_lower(word)) != other_first_names.end())
      return false;
    return names_match_loosely(word, name);
  }

  std::optional<std::string> phrase_rule(std::string_view utterance, const std::string& lower,
                                         const std::string& variant) const {
    if (!is_ascii(utterance) || !is_ascii(variant) || !is_ascii(name)) return std::nullopt;
    const std::string lower_variant = base::text::ascii_lower(variant);
    for (std::string_view phrase : phrases) {
      const std::string lead = std::string(phrase) + lower_variant;
      if (!lower.starts_with(lead)) continue;
      if (lead.size() < lower.size() && is_ascii_alnum(lower[lead.size()])) continue;
      return std::string(utterance.substr(0, phrase.size())) + name + std::string(utterance.substr(lead.size()));
    }
    return std::nullopt;
  }

  std::optional<std::string> is_rule(std::string_view utterance, const std::string& lower,
                                     const std::string& variant) const {
    if (!is_ascii(utterance) || !is_ascii(variant) || !is_ascii(name)) return std::nullopt;
    const std::string lead = base::text::ascii_lower(variant) + " is ";
    if (!lower.starts_with(lead)) return std::nullopt;
    return name + " is " + std::string(utterance.substr(lead.size()));
  }

  std::optional<std::string> loose_phrase_rule(std::string_view utterance, const std::string& lower) const {
    if (!is_ascii(utterance) || !is_ascii(name)) return std::nullopt;
    for (std::string_view phrase : phrases) {
      if (!lower.starts_with(phrase)) continue;
      std::size_t start = phrase.size();
      while (start < utterance.size() && base::text::is_white_space(static_cast<unsigned char>(utterance[start]))) ++start;
      std::size_t end = start;
      while (end < utterance.size() && !base::text::is_white_space(static_cast<unsigned char>(utterance[end]))) ++end;
      const auto [b, e] = alnum_core(utterance, start, end);
      if (b == e || !loose_match(utterance.substr(b, e - b))) continue;
      return std::string(utterance.substr(0, b)) + name + std::string(utterance.substr(e));
    }
    return std::nullopt;
  }

  std::optional<std::string> loose_is_rule(std::string_view utterance, const std::string& lower) const {
    if (!is_ascii(utterance) || !is_ascii(name)) return std::nullopt;
    const auto at = lower.find(" is ");
    if (at == std::string::npos) return std::nullopt;
    const auto [b, e] = alnum_core(utterance, 0, at);
    if (!loose_match(utterance.substr(b, e - b))) return std::nullopt;
    return name + std::string(utterance.substr(at));
  }

  std::optional<std::string> rewrite(std::string_view utterance) const {
    const std::string lower = base::text::ascii_lower(utterance);
    for (const std::string& variant : variants) {
      if (auto out = phrase_rule(utterance, lower, variant)) return out;
      if (auto out = is_rule(utterance, lower, variant)) return out;
    }
    if (auto out = loose_phrase_rule(utterance, lower)) return out;
    return loose_is_rule(utterance, lower);
  }
};

Rules rules_for(const std::vector<std::string>& participants, const config::IdentityConfig& identity) {
  Rules rules{std::string(base::text::trim_white_space(*identity.name)), {}, {}};
  const std::string own_key = person_key(rules.name);
  std::vector<std::string> seen;
  auto add = [&](std::string_view candidate) {
    const std::string reduced = reduce_person_text(candidate);
    const std::string lower = base::text::ascii_lower(reduced);
    if (reduced.empty() || base::text::equals_ignore_ascii_case(reduced, rules.name)) return;
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) return;
    seen.push_back(lower);
    rules.variants.push_back(reduced);
  };
  for (const std::string& alias : identity.aliases) add(alias);
  for (const std::string& participant : participants) {
    if (person_key(participant) == own_key) {
      add(participant);
      continue;
    }
    const std::string reduced = reduce_person_text(participant);
    const auto words = base::text::split_white_space(reduced);
    if (!words.empty()) rules.other_first_names.push_back(base::text::ascii_lower(words.front()));
  }
  return rules;
}

}  // namespace

// Apart from reduced_name: a lone address loses its domain even without a dot, and spellings are compared, not slugs.
std::string reduce_person_text(std::string_view text) {
  if (const auto slash = text.find(" / "); slash != std::string_view::npos) text = text.substr(0, slash);
  text = note::without_address(text);
  if (const auto at = text.find('@'); at != std::string_view::npos && text.find(' ') == std::string_view::npos)
    text = text.substr(0, at);
  return std::string(base::text::trim_white_space(text));
}

std::string person_key(std::string_view text) {
  const std::string folded = base::text::fold_marks(reduce_person_text(text));
  std::string key;
  for (std::string_view word : base::text::split_white_space(folded)) {
    if (!key.empty()) key += ' ';
    key += word;
  }
  return key;
}

bool identity_is_participant(const config::IdentityConfig& identity, const std::vector<std::string>& participants) {
  std::vector<std::string> own;
  if (identity.name) own.push_back(person_key(*identity.name));
  for (const std::string& alias : identity.aliases) own.push_back(person_key(alias));
  std::erase(own, std::string());
  return std::any_of(participants.begin(), participants.end(), [&](const std::string& participant) {
    return std::find(own.begin(), own.end(), person_key(participant)) != own.end();
  });
}

bool names_match_loosely(std::string_view a, std::string_view b) {
  if (!is_ascii(a) || !is_ascii(b)) return false;
  if (base::text::equals_ignore_ascii_case(a, b)) return true;
  const std::string x = base::text::ascii_lower(a);
  const std::string y = base::text::ascii_lower(b);
  if (x.empty() || y.empty() || x[0] != y[0]) return false;
  if (!x.starts_with(y) && !y.starts_with(x)) return false;
  return base::text::edit_distance(x, y) < 2;
}

std::string normalize_transcript_for_self_name_participant(std::string_view transcript,
                                                           const std::vector<std::string>& participants,
                                                           const config::IdentityConfig& identity) {
  if (!identity.name || base::text::trim_white_space(*identity.name).empty() ||
      !identity_is_participant(identity, participants))
    return std::string(transcript);
  const Rules rules = rules_for(participants, identity);
  const bool trailing_newline = transcript.ends_with('\n');
  std::string_view rest = trailing_newline ? transcript.substr(0, transcript.size() - 1) : transcript;
  std::string out;
  for (bool first = true;; first = false) {
    const auto cut = rest.find('\n');
    std::string_view line = rest.substr(0, cut);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!first) out += '\n';
    const auto close = line.find("] ");
    std::optional<std::string> rewritten;
    if (close != std::string_view::npos) rewritten = rules.rewrite(line.substr(close + 2));
    if (rewritten)
      out.append(line.substr(0, close + 2)).append(*rewritten);
    else
      out.append(line);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (trailing_newline) out += '\n';
  return out;
}

}  // namespace orvane::pipeline
