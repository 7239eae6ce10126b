#include "orvane/dictation/disfluency.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::dictation::dictation_disfluency {
namespace {

namespace text = base::text;
using Tokens = std::vector<WordToken>;

constexpr std::size_t max_line_bytes = 4096;

bool is_word_char(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '\'';
  if (cp == U'\u2019') return true;
  const auto c = static_cast<UChar32>(cp);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_alphanumeric(char32_t cp) { return cp != '\'' && cp != U'\u2019' && is_word_char(cp); }

std::string lower(std::string_view word) {
  // Most dictated words are ASCII; they need no trip through ICU.
  if (std::ranges::all_of(word, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(word);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return text::to_lower(word);
}

bool contains_any(std::string_view s, std::string_view chars) { return s.find_first_of(chars) != std::string_view::npos; }

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::ranges::find(words, word) != words.end();
}

bool only_white_space(std::string_view s) { return text::is_blank(s); }

bool is_number_word(std::string_view word) {
  return !word.empty() && std::ranges::all_of(word, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_english_weekday(std::string_view w) {
  return one_of(w, {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"});
}

bool is_english_unit(std::string_view w) {
  return one_of(w, {"days", "items", "hours", "weeks", "years", "copies", "months", "people", "tickets", "minutes",
                    "dollars", "percent"});
}

bool is_spanish_weekday(std::string_view w) {
  return one_of(w, {"lunes", "martes", "miercoles", "miércoles", "jueves", "viernes", "sabado", "sábado", "domingo"});
}

bool is_spanish_unit(std::string_view w) {
  return one_of(w, {"dias", "días", "anos", "años", "horas", "meses", "pesos", "euros", "copias", "minutos", "semanas",
                    "dolares", "dólares", "lugares", "entradas", "personas", "unidades"});
}

bool is_spanish_article(std::string_view w) { return one_of(w, {"el", "la", "un", "los", "las", "una"}); }

bool is_spanish_negation(std::string_view w) {
  return one_of(w, {"no", "ni", "sin", "salvo", "menos", "excepto", "tampoco"});
}

bool is_filler(std::string_view w) { return one_of(w, {"well", "yeah", "okay"}); }

// The text between token i-1 and token i (i >= 1).
std::string_view gap_before(std::string_view line, const Tokens& tokens, std::size_t i) {
  return line.substr(tokens[i - 1].end, tokens[i].start - tokens[i - 1].end);
}

// The byte just before `at` is one that glues a figure to what precedes it ("-3", "1,3").
bool glued_before(std::string_view line, std::size_t at) {
  return at > 0 && contains_any(line.substr(at - 1, 1), ",-+.");
}

// A quote or a decimal number means the line is not plain prose.
bool guarded(std::string_view line, bool spanish) {
  if (line.size() > max_line_bytes) return true;
  if (contains_any(line, "()<=>`\"/\\[]{}|_")) return true;
  if (line.find("\u201c") != std::string_view::npos || line.find("\u201d") != std::string_view::npos) return true;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 1; i + 1 < line.size(); ++i)
    if (digit(line[i - 1]) && digit(line[i + 1]) && (line[i] == '.' || (spanish && line[i] == ','))) return true;
  // An opening apostrophe starts a quotation; one after a letter is a contraction.
  bool after_alnum = false;
  for (std::size_t at = 0; at < line.size();) {
    const text::Scalar s = text::decode(line, at);
    const char32_t cp = s.valid ? s.value : 0xFFFD;
    if ((cp == '\'' || cp == U'\u2018') && !after_alnum) return true;
    after_alnum = is_alphanumeric(cp);
    at += s.size;
  }
  return false;
}

// The tokens of one pass with their clause structure, so each marker is judged in
// constant time apart from its candidate comparison.
struct Pass {
  std::string_view line;
  const Tokens& tokens;
  std::vector<bool> clause;          // starts_clause of each token
  std::vector<std::size_t> next_clause;  // first clause start after i, or the token count
  std::vector<std::size_t> sentence;     // nearest clause start at or before i

  Pass(std::string_view l, const Tokens& t) : line(l), tokens(t) {
    const std::size_t n = tokens.size();
    clause.resize(n);
    for (std::size_t i = 0; i < n; ++i) clause[i] = starts_clause(line, tokens, i);
    next_clause.assign(n, n);
    for (std::size_t i = n; i-- > 1;) next_clause[i - 1] = clause[i] ? i : next_clause[i];
    sentence.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) sentence[i] = clause[i] ? i : (i == 0 ? 0 : sentence[i - 1]);
  }
  const std::string& word(std::size_t i) const { return tokens[i].text; }
  // Ascending indexes of the tokens with this text.
  const std::vector<std::size_t>& positions(const std::string& w) const {
    if (index.empty()) {
      index.reserve(tokens.size());
      for (std::size_t i = 0; i < tokens.size(); ++i) index[tokens[i].text].push_back(i);
    }
    return index[w];
  }
  mutable std::unordered_map<std::string_view, std::vector<std::size_t>> index;
  std::string_view gap(std::size_t i) const { return gap_before(line, tokens, i); }
};

// The discourse run as token indexes: its first token and the token where it stops.
std::optional<std::pair<std::size_t, std::size_t>> discourse_run(std::string_view line, const Tokens& tokens) {
  const std::size_t n = tokens.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!starts_clause(line, tokens, i)) continue;
    std::size_t j = i;
    std::size_t consumed = 0;
    bool saw_mean = false;
    for (;;) {
      std::size_t item_end = j;
      if (is_filler(tokens[j].text)) {
      } else if (tokens[j].text == "i" && j + 1 < n && tokens[j + 1].text == "mean" &&
                 only_white_space(gap_before(line, tokens, j + 1))) {
        item_end = j + 1;
        saw_mean = true;
      } else {
        break;
      }
      const std::size_t next = item_end + 1;
      if (next >= n) break;
      const std::string_view gap = gap_before(line, tokens, next);
      if (gap.find(',') == std::string_view::npos || !is_soft_separator(gap)) break;
      j = next;
      ++consumed;
    }
    if (consumed >= 2 && saw_mean && !is_filler(tokens[j].text)) return std::pair{i, j};
  }
  return std::nullopt;
}

using Range = std::pair<std::size_t, std::size_t>;

std::optional<Range> english_marker(const Pass& pass) {
  const std::size_t n = pass.tokens.size();
  std::optional<std::optional<std::pair<std::size_t, std::size_t>>> run;  // found once per pass, when asked
  for (std::size_t m = 1; m < n; ++m) {
    std::size_t k = 0;
    if (pass.word(m) == "actually") {
      k = 1;
    } else if (m + 1 < n && ((pass.word(m) == "scratch" && pass.word(m + 1) == "that") ||
                             (pass.word(m) == "i" && pass.word(m + 1) == "mean")) &&
               only_white_space(pass.gap(m + 1))) {
      k = 2;
    }
    if (k == 0 || m + k >= n) continue;
    std::size_t p = m + k;
    if (pass.word(m) == "i") {
      if (!run) run = discourse_run(pass.line, pass.tokens);
      if (*run && pass.tokens[(*run)->first].start == pass.tokens[m].start && (*run)->second < n) p = (*run)->second;
    }
    const std::string_view after = pass.gap(p);
    const bool soft_after = is_soft_separator(after);
    if (!soft_after && text::trim_white_space(after) != ".") continue;
    const std::size_t r = pass.next_clause[p] - p;
    const std::string_view before = pass.gap(m);
    const bool soft_before = is_soft_separator(before);
    if (soft_after && soft_before && (r == 1 || (r == 2 && is_english_unit(pass.word(p + 1))))) {
      const std::string& old_value = pass.word(m - 1);
      const std::string& new_value = pass.word(p);
      if (((is_english_weekday(old_value) && is_english_weekday(new_value)) ||
           (is_number_word(old_value) && is_number_word(new_value))) &&
          !glued_before(pass.line, pass.tokens[m - 1].start))
        return Range{pass.tokens[m - 1].start, pass.tokens[p].start};
    }
    if (!contains_any(before, ",.!?") && before.find("\u2013") == std::string_view::npos &&
        before.find("\u2014") == std::string_view::npos)
      continue;
    // The correction restates the start of its sentence ("I'll send it tomorrow,
    // scratch that, I'll send it today"); the candidates are bounded by the sentence.
    // Past the sentence's first token a candidate needs its first word to agree with
    // the replacement's, so only those positions are tried: a long "3, actually 4,
    // actually 5, ..." line costs one lookup per marker instead of a walk back.
    const std::size_t s = pass.sentence[m - 1];
    const std::vector<std::size_t>& same = pass.positions(pass.word(p));
    auto next = std::ranges::upper_bound(same, s);
    for (std::size_t c = s; c < m; c = next != same.end() ? *next++ : m) {
      const std::size_t span = m - c;
      const std::size_t most = std::min(span, r);
      std::size_t agree = 0;
      while (agree < most && pass.word(c + agree) == pass.word(p + agree)) ++agree;
      const bool accepted =
          (agree == span && span > 1 && (c == s || r == span)) || (agree != span && c == s && agree > 1) ||
          (agree == 1 && one_of(pass.word(c), {"a", "an", "the"}) && span >= 3 && r >= 3 &&
           pass.word(p + r - 1) == pass.word(m - 1));
      if (accepted) return Range{pass.tokens[c].start, pass.tokens[p].start};
    }
  }
  return std::nullopt;
}

struct SpanishRow {
  std::array<std::string_view, 3> words;
  std::size_t count;
  bool strong;
};

constexpr std::array<SpanishRow, 11> spanish_markers{{
    {{"no", "mejor", "dicho"}, 3, true},
    {{"no", "quise", "decir"}, 3, true},
    {{"no", "perdón"}, 2, true},
    {{"no", "perdon"}, 2, true},
    {{"no", "digo"}, 2, true},
    {{"mejor", "dicho"}, 2, true},
    {{"quise", "decir"}, 2, true},
    {{"perdón"}, 1, true},
    {{"perdon"}, 1, true},
    {{"digo"}, 1, true},
    {{"no"}, 1, false},
}};

const SpanishRow* spanish_row_at(const Pass& pass, std::size_t m) {
  for (const SpanishRow& row : spanish_markers) {
    if (m + row.count > pass.tokens.size()) continue;
    bool match = true;
    for (std::size_t w = 0; w < row.count && match; ++w)
      match = pass.word(m + w) == row.words[w] && (w == 0 || is_soft_separator(pass.gap(m + w)));
    if (match) return &row;
  }
  return nullptr;
}

std::optional<Range> spanish_marker(const Pass& pass) {
  const std::size_t n = pass.tokens.size();
  const auto& tok = pass.tokens;
  for (std::size_t m = 1; m < n; ++m) {
    const SpanishRow* row = spanish_row_at(pass, m);
    if (row == nullptr) continue;
    const std::size_t p = m + row->count;
    if (p >= n) continue;
    const std::string_view before = pass.gap(m);
    const std::string_view after = pass.gap(p);
    if (!is_soft_separator(before) || !is_soft_separator(after)) continue;
    if (!row->strong && (before.find(',') == std::string_view::npos || after.find(',') == std::string_view::npos))
      continue;
    const std::size_t e = pass.next_clause[p];

    // "con Juan, perdón, con Pedro": a name replaced after the same preposition.
    if (row->strong && is_capitalized_word(pass.line, tok[m - 1].start, tok[m - 1].end)) {
      std::size_t v = m - 1;
      for (int more = 0; more < 2 && v > 0; ++more) {
        if (!only_white_space(pass.gap(v)) || !is_capitalized_word(pass.line, tok[v - 1].start, tok[v - 1].end)) break;
        --v;
      }
      if (v >= 1 && one_of(pass.word(v - 1), {"a", "de", "con", "para"}) && only_white_space(pass.gap(v)) &&
          pass.word(p) == pass.word(v - 1) && p + 1 < n && only_white_space(pass.gap(p + 1)) &&
          is_capitalized_word(pass.line, tok[p + 1].start, tok[p + 1].end))
        return Range{tok[v].start, tok[p + 1].start};
    }

    const std::string& old_value = pass.word(m - 1);
    const bool weekday = is_spanish_weekday(old_value);
    if (!weekday && !is_number_word(old_value)) continue;
    std::size_t phrase = m - 1;
    std::optional<std::string> article;
    if (m >= 2 && is_spanish_article(pass.word(m - 2)) && only_white_space(pass.gap(m - 1))) {
      phrase = m - 2;
      article = pass.word(m - 2);
    }
    if (phrase >= 1 && is_spanish_negation(pass.word(phrase - 1))) continue;
    std::size_t value = p;
    if (is_spanish_article(pass.word(p))) {
      if (p + 1 >= n || !only_white_space(pass.gap(p + 1)) || article != pass.word(p)) continue;
      value = p + 1;
    }
    const std::string& new_value = pass.word(value);
    const bool same_kind = weekday ? is_spanish_weekday(new_value) : is_number_word(new_value);
    if (!same_kind || new_value == old_value) continue;
    if (weekday) return Range{tok[m - 1].start, tok[value].start};

    const std::size_t rest = e > value + 1 ? e - value - 1 : 0;
    if (rest > 1 || (rest == 1 && !is_spanish_unit(pass.word(value + 1)))) continue;
    const std::size_t end = tok[value].end;
    if (end + 1 < pass.line.size() && (pass.line[end] == ',' || pass.line[end] == '.') && pass.line[end + 1] >= '0' &&
        pass.line[end + 1] <= '9')
      continue;
    if (glued_before(pass.line, tok[m - 1].start)) continue;
    return Range{tok[m - 1].start, tok[value].start};
  }
  return std::nullopt;
}

}  // namespace

std::vector<WordToken> tokenize(std::string_view line) {
  std::vector<WordToken> tokens;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < line.size();) {
    const text::Scalar s = text::decode(line, at);
    const bool word = s.valid && is_word_char(s.value);
    if (word && start == std::string_view::npos) start = at;
    if (!word && start != std::string_view::npos) {
      tokens.push_back({lower(line.substr(start, at - start)), start, at});
      start = std::string_view::npos;
    }
    at += s.size;
  }
  if (start != std::string_view::npos) tokens.push_back({lower(line.substr(start)), start, line.size()});
  return tokens;
}

bool starts_clause(std::string_view line, const std::vector<WordToken>& tokens, std::size_t index) {
  return index == 0 || contains_any(gap_before(line, tokens, index), "!.?");
}

bool is_soft_separator(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    const text::Scalar c = text::decode(s, at);
    if (!c.valid) return false;
    if (!text::is_white_space(c.value) && c.value != ',' && c.value != '-' && c.value != U'\u2013' &&
        c.value != U'\u2014')
      return false;
    at += c.size;
  }
  return true;
}

bool is_capitalized_word(std::string_view line, std::size_t start, std::size_t end) {
  if (start >= end || end > line.size()) return false;
  const std::string_view word = line.substr(start, end - start);
  const text::Scalar first = text::decode(word, 0);
  if (!first.valid) return false;
  const bool upper = (first.value >= 'A' && first.value <= 'Z') ||
                     (first.value >= 0x80 && u_hasBinaryProperty(static_cast<UChar32>(first.value), UCHAR_UPPERCASE));
  return upper && text::count_chars(word) > 1;
}

std::optional<std::pair<std::size_t, std::size_t>> find_discourse_run(std::string_view line,
                                                                       const std::vector<WordToken>& tokens) {
  const auto run = discourse_run(line, tokens);
  if (!run) return std::nullopt;
  return std::pair{tokens[run->first].start, tokens[run->second].start};
}

std::string remove_disfluencies(std::string_view line, bool spanish) {
  if (guarded(line, spanish)) return std::string(line);
  std::string current(line);
  Tokens tokens = tokenize(current);
  // Each deletion shortens the line, so this ends; every pass sees the text as it now is.
  for (;;) {
    std::optional<Range> cut;
    {
      const Pass pass(current, tokens);
      cut = english_marker(pass);
      if (!cut) cut = find_discourse_run(pass.line, pass.tokens);
      if (!cut && spanish && pass.tokens.size() >= 2) cut = spanish_marker(pass);
    }
    if (!cut || cut->second <= cut->first) break;
    current.erase(cut->first, cut->second - cut->first);
    // A cut runs from one token's start to another's, so tokenising the shortened line
    // gives the old tokens without the cut ones, the later ones moved back: a long chain
    // of corrections is not tokenised again for every deletion.
    const auto first = std::ranges::lower_bound(tokens, cut->first, {}, &WordToken::start);
    const auto last = std::ranges::lower_bound(first, tokens.end(), cut->second, {}, &WordToken::start);
    const std::size_t removed = cut->second - cut->first;
    for (auto it = last; it != tokens.end(); ++it) {
      it->start -= removed;
      it->end -= removed;
    }
    tokens.erase(first, last);
  }
  return std::string(text::trim_white_space(current));
}

}  // namespace orvane::dictation::dictation_disfluency
