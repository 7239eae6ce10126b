#include "orvane/dictation/polish_alignment.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "chars.hpp"
#include "orvane/base/text/utf8.hpp"
#include "polish_words.hpp"

namespace orvane::dictation::dictation_polish {

namespace {

using polish_words::contains;
using Words = std::vector<std::string_view>;
using Tokens = std::vector<CheckToken>;

const Words negations = {"no", "not", "nor", "sin", "never", "nunca", "jamás", "neither", "without"};

const Words function_words = {
    "a",      "i",      "we",       "he",      "it",      "an",      "el",      "la",      "un",      "yo",
    "hi",     "um",     "uh",       "eh",      "you",     "she",     "the",     "los",     "las",     "una",
    "vos",    "tú",     "hey",      "uhm",     "erm",     "ehh",     "mmm",     "hmm",     "they",    "dear",
    "usted",  "hello",  "thank",    "first",   "third",   "please",  "thanks",  "second",  "bullet",  "primero",
    "primera", "segundo", "segunda", "tercero", "tercera", "firstly", "viñeta", "secondly"};

const Words spoken_symbols = {
    "dot",    "run",    "dash",   "open",    "abre",     "pipe",      "star",        "hash",       "slash",
    "barra",  "guion",  "punto",  "paren",   "close",    "abrir",     "colon",       "tilde",      "igual",
    "quote",  "hyphen", "guión",  "cierra",  "cerrar",   "equals",    "arroba",      "dollar",     "dólar",
    "comilla", "ejecuta", "comillas", "asterisk", "ejecutá", "backslash", "asterisco", "underscore", "parenthesis",
    "paréntesis"};

// The comparison form of a piece: trimmed, lower-cased, the typographic apostrophe plain.
std::string normalise(std::string_view piece) {
  constexpr std::string_view typographic = "\u2019";
  const std::string lowered = chars::lower(polish_words::trim_non_alphanumeric(piece));
  std::string word;
  for (std::size_t at = 0; at < lowered.size();) {
    if (std::string_view(lowered).substr(at).starts_with(typographic)) {
      word.push_back('\'');
      at += typographic.size();
    } else {
      word.push_back(lowered[at++]);
    }
  }
  return word;
}

bool starts_capitalized(std::string_view piece) {
  for (const char32_t c : chars::to_u32(piece)) {
    if (chars::is_letter(c)) return chars::is_uppercase(c);
  }
  return false;
}

// The runs of letters and digits of a piece.
std::vector<std::string> alphanumeric_runs(std::string_view piece) {
  std::vector<std::string> out;
  std::u32string run;
  for (const char32_t c : chars::to_u32(piece)) {
    if (chars::is_alphanumeric(c)) {
      run.push_back(c);
    } else if (!run.empty()) {
      out.push_back(chars::to_utf8(run));
      run.clear();
    }
  }
  if (!run.empty()) out.push_back(chars::to_utf8(run));
  return out;
}

std::vector<std::string> token_digit_runs(const Tokens& tokens) {
  std::vector<std::string> out;
  for (const CheckToken& token : tokens) {
    std::vector<std::string> runs = digit_runs(token.word);
    out.insert(out.end(), runs.begin(), runs.end());
  }
  return out;
}

struct Pair {
  std::size_t transcript;
  std::size_t reply;
};

// Pairs of equal words along a longest common subsequence, walked from the start.
std::vector<Pair> align(const Tokens& reply, const Tokens& transcript) {
  const std::size_t rows = transcript.size() + 1;
  const std::size_t cols = reply.size() + 1;
  // Suffix lengths; both sides are at most 1,024 tokens, so 16 bits hold every entry.
  std::vector<std::uint16_t> suffix(rows * cols, 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return suffix[i * cols + j]; };
  for (std::size_t i = transcript.size(); i-- > 0;) {
    for (std::size_t j = reply.size(); j-- > 0;) {
      at(i, j) = transcript[i].word == reply[j].word ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                                                     : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  std::vector<Pair> pairs;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < transcript.size() && j < reply.size()) {
    if (transcript[i].word == reply[j].word) {
      pairs.push_back({i++, j++});
    } else if (at(i + 1, j) < at(i, j + 1)) {
      ++j;
    } else {
      ++i;
    }
  }
  return pairs;
}

const std::string* word_at(const Tokens& tokens, std::size_t position, int offset) {
  if (offset < 0 && position == 0) return nullptr;
  const std::size_t p = offset < 0 ? position - 1 : position + 1;
  return p < tokens.size() ? &tokens[p].word : nullptr;
}

bool same_neighbour(const std::string* a, const std::string* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

bool negations_kept(const Tokens& reply, const Tokens& transcript, const std::vector<Pair>& pairs) {
  const auto negation = [](const CheckToken& t) { return is_negation(t.word); };
  if (std::count_if(reply.begin(), reply.end(), negation) !=
      std::count_if(transcript.begin(), transcript.end(), negation)) {
    return false;
  }
  std::vector<std::size_t> partner(transcript.size(), reply.size());
  for (const Pair& p : pairs) partner[p.transcript] = p.reply;
  for (std::size_t i = 0; i < transcript.size(); ++i) {
    if (!is_negation(transcript[i].word)) continue;
    const std::size_t j = partner[i];
    if (j == reply.size()) return false;
    if (!same_neighbour(word_at(transcript, i, -1), word_at(reply, j, -1)) ||
        !same_neighbour(word_at(transcript, i, 1), word_at(reply, j, 1))) {
      return false;
    }
  }
  return true;
}

struct Gap {
  std::size_t transcript_begin, transcript_end;
  std::size_t reply_begin, reply_end;
};

// A candidate's term may stand in the reply where the transcript has the words it covers.
bool justified_by(const PlanCandidate& c, const Tokens& reply, const Tokens& transcript, const Gap& gap) {
  if (c.ambiguous || c.kind == CandidateKind::weak) return false;
  const auto first = std::find_if(transcript.begin(), transcript.end(),
                                  [&](const CheckToken& t) { return t.index == c.start; });
  if (first == transcript.end()) return false;
  const std::size_t covered_begin = static_cast<std::size_t>(first - transcript.begin());
  std::size_t covered_end = covered_begin;
  while (covered_end < transcript.size() && transcript[covered_end].index == c.start + (covered_end - covered_begin) &&
         transcript[covered_end].index < c.end) {
    ++covered_end;
  }
  if (c.start + (covered_end - covered_begin) != c.end) return false;
  if (gap.transcript_begin < covered_begin || gap.transcript_end > covered_end) return false;
  const Tokens term = check_tokens(c.term, PolishMode::Clean, TokenSide::reply);
  const std::size_t before = gap.transcript_begin - covered_begin;
  if (term.size() < before) return false;
  for (std::size_t k = 0; k < before; ++k) {
    if (term[k].word != transcript[covered_begin + k].word) return false;
  }
  const std::size_t rest = term.size() - before;
  if (gap.reply_begin + rest < gap.reply_end || gap.reply_begin + rest > reply.size()) return false;
  for (std::size_t k = 0; k < rest; ++k) {
    if (reply[gap.reply_begin + k].word != term[before + k].word) return false;
  }
  return true;
}

// A reply word the speaker said in this stretch: one of its words, or a run of them
// written together, spoken symbols turned into characters ("dash r f" as "-rf",
// "readme dot md" as "README.md", "follow up" as "follow-up"). `keys` holds the compact
// keys of the gap's transcript words, empty for spoken symbols.
bool spoken_in_gap(std::string_view word, const std::vector<std::string>& keys) {
  const std::string wanted = compact_key(word);
  for (std::size_t begin = 0; begin < keys.size(); ++begin) {
    if (keys[begin].empty()) continue;
    std::string joined;
    for (std::size_t end = begin; end < keys.size() && joined.size() < wanted.size(); ++end) {
      joined += keys[end];
      if (joined == wanted) return true;
    }
  }
  return false;
}

std::vector<std::string> gap_keys(const Tokens& transcript, const Gap& gap) {
  std::vector<std::string> keys;
  for (std::size_t i = gap.transcript_begin; i < gap.transcript_end; ++i) {
    const std::string_view previous = i > 0 ? std::string_view(transcript[i - 1].word) : std::string_view();
    keys.push_back(is_spoken_symbol(transcript[i].word, previous) ? std::string() : compact_key(transcript[i].word));
  }
  return keys;
}

bool gap_acceptable(const Tokens& reply, const std::vector<PlanCandidate>& candidates, const Tokens& transcript,
                    const Gap& gap) {
  const bool both = gap.transcript_begin < gap.transcript_end && gap.reply_begin < gap.reply_end;
  if (both && std::any_of(candidates.begin(), candidates.end(), [&](const PlanCandidate& c) {
        return justified_by(c, reply, transcript, gap);
      })) {
    return true;
  }
  for (std::size_t i = gap.transcript_begin; i < gap.transcript_end; ++i) {
    if (transcript[i].capitalized && !is_function_word(transcript[i].word)) return false;
  }
  std::optional<std::vector<std::string>> keys;
  for (std::size_t j = gap.reply_begin; j < gap.reply_end; ++j) {
    const CheckToken& added = reply[j];
    if (is_function_word(added.word)) continue;
    if (added.capitalized) return false;
    // The reply may drop and re-punctuate what was said, never say something new:
    // "git status" must not come back as "git status; rm -rf ~".
    if (!keys) keys = gap_keys(transcript, gap);
    if (!spoken_in_gap(added.word, *keys)) return false;
  }
  for (std::size_t i = gap.transcript_begin; i < gap.transcript_end; ++i) {
    const std::string& heard = transcript[i].word;
    if (is_function_word(heard) || polish_words::code_points(heard) < 3) continue;
    for (std::size_t j = gap.reply_begin; j < gap.reply_end; ++j) {
      const std::string& written = reply[j].word;
      if (is_function_word(written) || polish_words::code_points(written) < 3) continue;
      if (edit_distance(heard, written) < 3) return false;
    }
  }
  return true;
}

}  // namespace

bool is_negation(std::string_view word) {
  if (contains(negations, word)) return true;
  return polish_words::code_points(word) >= 3 && word.ends_with("n't");
}

bool is_function_word(std::string_view word) { return contains(function_words, word); }

bool is_spoken_symbol(std::string_view word, std::string_view previous_word) {
  if (word == "bajo") return previous_word == "guión" || previous_word == "guion";
  return contains(spoken_symbols, word);
}

std::vector<std::string> digit_runs(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] < '0' || text[at] > '9') {
      ++at;
      continue;
    }
    const std::size_t begin = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    out.emplace_back(text.substr(begin, at - begin));
  }
  return out;
}

std::vector<CheckToken> check_tokens(std::string_view text, PolishMode mode, TokenSide side) {
  Tokens out;
  const Words pieces = polish_words::pieces(text);
  std::string previous;
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const std::string_view piece = pieces[index];
    if (mode == PolishMode::Code && side == TokenSide::reply) {
      for (const std::string& run : alphanumeric_runs(piece)) {
        out.push_back({chars::lower(run), index, starts_capitalized(run)});
      }
      continue;
    }
    std::string word = normalise(piece);
    const bool symbol = mode == PolishMode::Code && side == TokenSide::transcript && is_spoken_symbol(word, previous);
    if (!symbol && !word.empty()) out.push_back({word, index, starts_capitalized(piece)});
    previous = std::move(word);
  }
  return out;
}

bool reply_matches_transcript(const std::vector<CheckToken>& reply, const std::vector<PlanCandidate>& candidates,
                              const std::vector<CheckToken>& transcript) {
  if (token_digit_runs(reply) != token_digit_runs(transcript)) return false;
  if (reply.size() > max_check_tokens || transcript.size() > max_check_tokens) return false;
  const std::vector<Pair> pairs = align(reply, transcript);
  if (!negations_kept(reply, transcript, pairs)) return false;
  Gap gap{0, 0, 0, 0};
  for (std::size_t k = 0; k <= pairs.size(); ++k) {
    gap.transcript_end = k < pairs.size() ? pairs[k].transcript : transcript.size();
    gap.reply_end = k < pairs.size() ? pairs[k].reply : reply.size();
    if (!gap_acceptable(reply, candidates, transcript, gap)) return false;
    if (k < pairs.size()) {
      gap.transcript_begin = pairs[k].transcript + 1;
      gap.reply_begin = pairs[k].reply + 1;
    }
  }
  return true;
}

}  // namespace orvane::dictation::dictation_polish
