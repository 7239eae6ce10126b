#include "orvane/dictation/polish_plan.hpp"

#include <algorithm>
#include <set>

#include "chars.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/edit_distance.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/dictation/polish_cues.hpp"
#include "polish_words.hpp"

namespace orvane::dictation::dictation_polish {

namespace {

using polish_words::contains;
using Words = std::vector<std::string_view>;

constexpr std::size_t min_term_chars = 2;
constexpr std::size_t max_term_chars = 48;
// Single-word terms and phrase keys need this many letters before they are compared
// by sound: shorter words match too much.
constexpr std::size_t min_sound_letters = 5;

const Words first_item_words = {"first", "primero", "primera", "firstly"};
const Words second_item_words = {"second", "secondly", "segundo", "segunda"};
const Words hesitations = {"um", "uh", "eh", "uhm", "erm", "ehh", "mmm", "hmm", "coma", "comma", "bullet"};
const Words question_openers = {"podés", "podes", "podrías", "podrias", "cómo", "cuál", "cuándo", "dónde", "quién"};

bool is_control(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

std::size_t alphabetic_count(std::string_view text) {
  std::size_t count = 0;
  for (const char32_t c : chars::to_u32(text)) count += chars::is_alphabetic(c) ? 1 : 0;
  return count;
}

// "au" read as "ou" and "v" as "b", as Spanish speakers and recognisers confuse them.
std::string sound_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key[i] == 'a' && i + 1 < key.size() && key[i + 1] == 'u') {
      out.append("ou");
      ++i;
    } else {
      out.push_back(key[i] == 'v' ? 'b' : key[i]);
    }
  }
  return out;
}

std::string join_words(const std::vector<std::string>& words, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

bool neighbours(const std::vector<std::string>& words, std::string_view first, std::string_view second) {
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == first && words[i + 1] == second) return true;
  }
  return false;
}

bool any_word_in(const std::vector<std::string>& words, const Words& list) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& word) { return contains(list, word); });
}

bool list_markers(const std::vector<std::string>& words) {
  return (any_word_in(words, first_item_words) && any_word_in(words, second_item_words)) ||
         any_word_in(words, {"viñeta", "bullet"});
}

bool correction_marker(const std::vector<std::string>& words, const Words& raw) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const std::string_view next = i + 1 < words.size() ? std::string_view(words[i + 1]) : std::string_view();
    if (word == "no" && raw[i].ends_with(',')) return true;
    if (contains({"digo", "sorry", "perdon", "perdón", "actually"}, word)) return true;
    if ((word == "mejor" && next == "dicho") || (word == "quise" && next == "decir") ||
        (word == "scratch" && next == "that")) {
      return true;
    }
    if (i > 0 && ((word == "mean" && words[i - 1] == "i") || (word == "wait" && words[i - 1] == "no"))) return true;
  }
  return false;
}

// The general test: something in the transcript a model pass would fix.
bool needs_cleanup(std::string_view transcript, const std::vector<std::string>& words, const Words& raw) {
  if (correction_marker(words, raw)) return true;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (!words[i].empty() && words[i] == words[i + 1]) return true;
  }
  if (any_word_in(words, hesitations)) return true;
  if (neighbours(words, "o", "sea") || neighbours(words, "you", "know") || neighbours(words, "new", "line") ||
      neighbours(words, "new", "paragraph") || neighbours(words, "nueva", "línea") ||
      neighbours(words, "nuevo", "párrafo") || neighbours(words, "punto", "y")) {
    return true;
  }
  if (list_markers(words)) return true;
  if (has_este_comma(transcript)) return true;
  if (!has_question_mark(transcript) && !words.empty() && contains(question_openers, words.front())) return true;
  if (has_este_imperative(words)) return true;
  if (words.size() >= 12) {
    // A run-on dictation: no sentence mark before a possible final full stop.
    std::string_view body = base::text::trim_white_space(transcript);
    if (body.ends_with('.')) body.remove_suffix(1);
    if (body.find_first_of(".!?") == std::string_view::npos) return true;
  }
  return false;
}

struct Article {
  std::string key;  // K', the phrase key the term is compared with
  bool fused = false;
  bool separate = false;
  std::string name;  // "la" or "el" when one is involved
};

Article split_article(const std::string& key, const std::vector<std::string>& words, std::size_t begin,
                      std::size_t end) {
  Article out{key, false, false, {}};
  if (key.size() < 2 || !(key.starts_with("la") || key.starts_with("el"))) return out;
  const std::string name = key.substr(0, 2);
  if (end - begin == 1) {
    return Article{key.substr(2), true, false, name};
  }
  if (base::text::equals_ignore_ascii_case(words[begin], name)) {
    return Article{compact_key(join_words(words, begin + 1, end)), false, true, name};
  }
  return out;
}

struct Term {
  std::string text;
  std::string lowered;
  std::size_t words = 0;
  std::string key;        // compact key
  std::string sound;      // sound key of the compact key
  std::size_t sound_chars = 0;
  std::size_t letters = 0;
};

// What a phrase of transcript words [begin, end) is compared by, worked out once for
// all the terms.
struct Phrase {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string lowered;
  std::string key;    // K
  Article article;    // K' and the article
  bool long_enough = false;  // K' has enough letters to be compared by sound
  std::string sound;  // of K
  std::string article_sound;  // of K'
  std::size_t article_sound_chars = 0;
};

Phrase phrase_at(const std::vector<std::string>& words, std::size_t begin, std::size_t end) {
  Phrase p;
  p.begin = begin;
  p.end = end;
  const std::string text = join_words(words, begin, end);
  p.lowered = chars::lower(text);
  p.key = compact_key(text);
  p.article = split_article(p.key, words, begin, end);
  p.long_enough = !p.article.key.empty() && alphabetic_count(p.article.key) >= min_sound_letters;
  p.sound = sound_key(p.key);
  p.article_sound = sound_key(p.article.key);
  p.article_sound_chars = polish_words::code_points(p.article_sound);
  return p;
}

// The vocabulary candidate for the phrase, if the term applies there.
std::optional<PlanCandidate> vocabulary_candidate(const Term& term, const Phrase& phrase) {
  if (phrase.key.empty() || term.key.empty()) return std::nullopt;
  if (phrase.lowered == term.lowered) return PlanCandidate{term.text, phrase.begin, phrase.end, false, CandidateKind::exact};
  const Article& article = phrase.article;
  if (term.words == 1 && term.letters < min_sound_letters) return std::nullopt;
  if (!phrase.long_enough) return std::nullopt;
  const std::size_t length = phrase.end - phrase.begin;
  const bool involved = article.fused || article.separate;
  const bool alternative = length == 1 && article.fused && article.name == "la" && article.key.starts_with('a') &&
                           sound_key("l" + article.key) == term.sound;
  CandidateKind strength = CandidateKind::strong;
  std::size_t allowed = 2;
  if (!alternative && !article.separate) {
    if (length == term.words) {
      strength = CandidateKind::weak;
      allowed = involved ? 2 : 1;
    } else if (length == 1) {
      if (phrase.sound != term.sound) strength = CandidateKind::weak;
      allowed = strength == CandidateKind::weak && !involved ? 1 : 2;
    }
  }
  if (!alternative) {
    // The distance is at least the difference in length; skip the table when that alone
    // is too far.
    const std::size_t a = phrase.article_sound_chars;
    const std::size_t b = term.sound_chars;
    if ((a > b ? a - b : b - a) > allowed) return std::nullopt;
    if (edit_distance(phrase.article_sound, term.sound) > allowed) return std::nullopt;
  }
  return PlanCandidate{term.text, phrase.begin, phrase.end, false, strength};
}

std::vector<PlanCandidate> dictionary_candidates(const std::vector<DictionaryPair>& dictionary,
                                                 const std::vector<std::string>& words) {
  std::vector<PlanCandidate> out;
  for (const auto& [spoken, spelling] : dictionary) {
    const std::optional<std::string> phrase = sanitize_term(spoken);
    const std::optional<std::string> written = sanitize_term(spelling);
    if (!phrase || !written) continue;
    const std::vector<std::string> wanted = polish_words::check_words(*phrase);
    if (wanted.empty() || wanted.size() > words.size()) continue;
    for (std::size_t start = 0; start + wanted.size() <= words.size(); ++start) {
      if (std::equal(wanted.begin(), wanted.end(), words.begin() + static_cast<std::ptrdiff_t>(start))) {
        out.push_back({*written, start, start + wanted.size(), false, CandidateKind::dictionary});
      }
    }
  }
  return out;
}

// Candidates for a word that an exact match already claims give way to it; the rest
// that share a word with another term are marked ambiguous.
void settle_candidates(std::vector<PlanCandidate>& candidates, std::size_t word_count) {
  std::vector<std::set<std::string>> exact(word_count);
  for (const PlanCandidate& c : candidates) {
    if (c.kind != CandidateKind::exact) continue;
    for (std::size_t w = c.start; w < c.end; ++w) exact[w].insert(chars::lower(c.term));
  }
  std::erase_if(candidates, [&](const PlanCandidate& c) {
    if (c.kind != CandidateKind::strong && c.kind != CandidateKind::weak) return false;
    const std::string lowered = chars::lower(c.term);
    for (std::size_t w = c.start; w < c.end; ++w) {
      if (exact[w].contains(lowered)) return true;
    }
    return false;
  });
  std::vector<std::set<std::string>> claims(word_count);
  for (const PlanCandidate& c : candidates) {
    for (std::size_t w = c.start; w < c.end; ++w) claims[w].insert(chars::lower(c.term));
  }
  for (PlanCandidate& c : candidates) {
    for (std::size_t w = c.start; w < c.end; ++w) c.ambiguous = c.ambiguous || claims[w].size() > 1;
  }
}

std::vector<std::string> relevant_terms(const std::vector<std::string>& vocabulary,
                                        const std::vector<DictionaryPair>& dictionary,
                                        const std::vector<PlanCandidate>& candidates) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  const auto consider = [&](std::string_view given) {
    const std::optional<std::string> term = sanitize_term(given);
    if (!term) return;
    const bool placed = std::any_of(candidates.begin(), candidates.end(), [&](const PlanCandidate& c) {
      return !c.ambiguous && base::text::equals_ignore_ascii_case(c.term, *term);
    });
    if (placed && seen.insert(chars::lower(*term)).second) out.push_back(*term);
  };
  for (const std::string& term : vocabulary) consider(term);
  for (const auto& pair : dictionary) consider(pair.second);
  return out;
}

bool spelling_pending(const std::vector<PlanCandidate>& candidates, const Words& raw) {
  return std::any_of(candidates.begin(), candidates.end(), [&](const PlanCandidate& c) {
    if (c.ambiguous) return false;
    std::string heard;
    for (std::size_t w = c.start; w < c.end; ++w) {
      if (w > c.start) heard.push_back(' ');
      heard.append(polish_words::trim_non_alphanumeric(raw[w]));
    }
    return heard != c.term;
  });
}

}  // namespace

std::optional<std::string> sanitize_term(std::string_view term) {
  std::u32string kept;
  for (const char32_t c : chars::to_u32(term)) {
    if (!is_control(c) && c != U'<' && c != U'>' && c != U'`') kept.push_back(c);
  }
  std::string out(base::text::trim_white_space(chars::to_utf8(kept)));
  const std::size_t count = polish_words::code_points(out);
  if (count < min_term_chars || count > max_term_chars) return std::nullopt;
  return out;
}

std::string compact_key(std::string_view text) {
  std::u32string kept;
  for (const char32_t c : chars::to_u32(chars::lower(text))) {
    if (chars::is_alphanumeric(c)) kept.push_back(c);
  }
  return chars::to_utf8(kept);
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  return base::text::edit_distance(chars::to_u32(a), chars::to_u32(b));
}

bool has_correction_marker(std::string_view text) {
  return correction_marker(polish_words::check_words(text), polish_words::pieces(text));
}

bool has_list_markers(std::string_view text) { return list_markers(polish_words::check_words(text)); }

std::vector<std::string> vocabulary_terms(const std::vector<std::string>& canonical_forms) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& form : canonical_forms) {
    if (seen.insert(chars::lower(form)).second) out.push_back(form);
  }
  return out;
}

std::optional<PolishPlan> plan_with_dictionary(std::string_view transcript, PolishMode mode,
                                               const std::vector<std::string>& vocabulary,
                                               const std::vector<DictionaryPair>& dictionary) {
  const Words raw = polish_words::pieces(transcript);
  std::vector<std::string> words;  // transcript words: trimmed, case kept
  for (const std::string_view piece : raw) words.emplace_back(polish_words::trim_non_alphanumeric(piece));
  const std::vector<std::string> check = polish_words::check_words(transcript);

  std::set<std::string> term_set;
  for (const std::string& given : vocabulary) {
    if (std::optional<std::string> term = sanitize_term(given)) term_set.insert(std::move(*term));
  }
  std::vector<Term> terms;
  for (const std::string& text : term_set) {
    const std::string key = compact_key(text);
    const std::string sound = sound_key(key);
    terms.push_back({text, chars::lower(text), polish_words::pieces(text).size(), key, sound,
                     polish_words::code_points(sound), alphabetic_count(text)});
  }

  std::vector<PlanCandidate> candidates;
  for (std::size_t length = 1; length <= 3 && !terms.empty(); ++length) {
    for (std::size_t start = 0; start + length <= words.size(); ++start) {
      const Phrase phrase = phrase_at(words, start, start + length);
      for (const Term& term : terms) {
        if (auto c = vocabulary_candidate(term, phrase)) candidates.push_back(std::move(*c));
      }
    }
  }
  std::vector<PlanCandidate> spelled = dictionary_candidates(dictionary, check);
  candidates.insert(candidates.end(), spelled.begin(), spelled.end());
  settle_candidates(candidates, words.size());

  const bool pending = spelling_pending(candidates, raw);
  bool pass = false;
  switch (mode) {
    case PolishMode::Formal:
    case PolishMode::Code: pass = true; break;
    case PolishMode::List: pass = list_markers(check) || pending || needs_cleanup(transcript, check, raw); break;
    case PolishMode::Literal:
    case PolishMode::Clean: pass = pending || needs_cleanup(transcript, check, raw); break;
  }
  if (!pass) return std::nullopt;
  return PolishPlan{relevant_terms(vocabulary, dictionary, candidates), std::string(transcript),
                    std::move(candidates), mode};
}

}  // namespace orvane::dictation::dictation_polish
