// Name correction over a transcript cut into letter runs and separators. Lower-casing
// here is the plain full mapping without any accent folding, so an accented word stays
// non-ASCII and is never replaced by a pool name.
#include "orvane/speakers/name_correction.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "name_correction_words.hpp"
#include "orvane/base/text/edit_distance.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/speakers/name_match.hpp"

namespace orvane::speakers::name_correction {
namespace {

constexpr std::array<std::string_view, 12> address_words = {"hi",    "hey",   "dear",  "ping",    "hola",    "ciao",
                                                            "thank", "thanks", "hello", "merci", "gracias", "bonjour"};
constexpr std::array<std::string_view, 16> reporting_verbs = {
    "will",  "owns",  "said",  "says",   "asked",  "leads",    "wants",     "needs",
    "added", "noted", "owned", "joined", "agreed", "presents", "mentioned", "presented"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::ranges::find(list, word) != list.end();
}

const std::unordered_set<std::string_view>& common_english_words() {
  static const std::unordered_set<std::string_view> words = [] {
    std::unordered_set<std::string_view> set;
    for (std::string_view line : base::text::split_lines(common_english_words_text)) {
      if (!line.empty()) set.insert(line);
    }
    return set;
  }();
  return words;
}

bool is_letter(const base::text::Scalar& s) {
  return s.valid && u_hasBinaryProperty(static_cast<UChar32>(s.value), UCHAR_ALPHABETIC) != 0;
}

bool is_ascii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct Segment {
  std::string_view text;
  bool word = false;
};

// Maximal letter runs are words; everything else, invalid bytes included, separates.
std::vector<Segment> segments(std::string_view s) {
  std::vector<Segment> out;
  for (std::size_t at = 0; at < s.size();) {
    const base::text::Scalar sc = base::text::decode(s, at);
    const bool word = is_letter(sc);
    if (out.empty() || out.back().word != word) {
      out.push_back({s.substr(at, sc.size), word});
    } else {
      out.back().text = s.substr(out.back().text.data() - s.data(), out.back().text.size() + sc.size);
    }
    at += sc.size;
  }
  return out;
}

bool same_ignoring_case(std::string_view a, std::string_view b) { return a == b || base::text::fold_case(a) == base::text::fold_case(b); }

bool accepts(const Candidate& candidate, std::string_view w, bool context) {
  if (!candidate.confirmed || !is_ascii(w) || !is_ascii(candidate.lower)) return false;
  if (common_english_words().contains(w)) return false;
  const std::size_t d = levenshtein(w, candidate.lower);
  if (context && d <= 2 && w.size() >= 3) return true;
  return d == 1 && w.size() >= 4 && candidate.lower.size() >= 4 && w.front() == candidate.lower.front();
}

// The one candidate this word should become, if exactly one qualifies.
const Candidate* replacement(std::string_view word, bool context, std::span<const Candidate> candidates) {
  const std::string w = base::text::to_lower(word);
  if (name_match::is_stop_word(w)) return nullptr;
  const Candidate* chosen = nullptr;
  std::size_t accepted = 0;
  for (const Candidate& candidate : candidates) {
    if (same_ignoring_case(word, candidate.name)) return nullptr;
    if (accepts(candidate, w, context) && accepted++ == 0) chosen = &candidate;
  }
  return accepted == 1 ? chosen : nullptr;
}

}  // namespace

std::size_t levenshtein(std::string_view a, std::string_view b) { return base::text::edit_distance(a, b); }

std::vector<std::string> build_name_pool(std::span<const std::string> attendees, const config::IdentityConfig* identity,
                                         std::span<const std::string> vocabulary_phrases) {
  std::vector<std::string> texts;
  if (identity != nullptr) {
    if (identity->name) texts.push_back(*identity->name);
    texts.insert(texts.end(), identity->aliases.begin(), identity->aliases.end());
  }
  texts.insert(texts.end(), attendees.begin(), attendees.end());
  const std::size_t phrases = std::min(vocabulary_phrases.size(), max_vocabulary_phrases);
  texts.insert(texts.end(), vocabulary_phrases.begin(), vocabulary_phrases.begin() + static_cast<std::ptrdiff_t>(phrases));
  for (std::string& t : texts) t = base::text::to_valid_utf8(t);

  std::vector<std::string> pool;
  for (std::string& word : name_match::name_tokens(texts)) {
    if (std::ranges::find(pool, word) == pool.end()) pool.push_back(std::move(word));
  }
  return pool;
}

std::set<std::string> confirmed_words(std::span<const std::string> participants) {
  std::set<std::string> out;
  for (const std::string& name : participants) {
    const std::string valid = base::text::to_valid_utf8(name);
    for (std::string_view word : base::text::split_white_space(valid)) out.insert(base::text::to_lower(word));
  }
  return out;
}

std::optional<Candidate> name_candidate(std::string_view entry, const std::set<std::string>& confirmed) {
  const std::string valid = base::text::to_valid_utf8(entry);
  const std::string_view name = base::text::trim_white_space(valid);
  if (base::text::split_white_space(name).size() != 1) return std::nullopt;
  Candidate candidate{std::string(name), base::text::to_lower(name)};
  candidate.confirmed = confirmed.contains(candidate.lower);
  return candidate;
}

CorrectionResult correct_names_with_participants(std::string_view transcript, std::span<const std::string> pool,
                                                 std::span<const std::string> confirmed_participants) {
  const std::set<std::string> confirmed = confirmed_words(confirmed_participants);
  std::vector<Candidate> candidates;
  for (const std::string& entry : pool) {
    if (auto candidate = name_candidate(entry, confirmed)) candidates.push_back(std::move(*candidate));
  }
  if (candidates.empty()) return {std::string(transcript), {}};

  const std::vector<Segment> parts = segments(transcript);
  std::vector<std::size_t> words;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].word) words.push_back(i);
  }
  CorrectionResult result;
  std::size_t depth = 0;
  std::size_t nth_word = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Segment& part = parts[i];
    if (!part.word) {
      for (char c : part.text) {
        if (c == '[') ++depth;
        if (c == ']' && depth > 0) --depth;
      }
      result.transcript.append(part.text);
      continue;
    }
    const std::size_t n = nth_word++;
    const Candidate* chosen = nullptr;
    if (depth == 0) {
      const bool after_address = n > 0 && listed(address_words, base::text::to_lower(parts[words[n - 1]].text));
      const bool before_verb = n + 1 < words.size() && listed(reporting_verbs, base::text::to_lower(parts[words[n + 1]].text));
      chosen = replacement(part.text, after_address || before_verb, candidates);
    }
    if (chosen == nullptr) {
      result.transcript.append(part.text);
      continue;
    }
    result.transcript.append(chosen->name);
    result.corrections.push_back({std::string(part.text), chosen->name});
  }
  return result;
}

}  // namespace orvane::speakers::name_correction
