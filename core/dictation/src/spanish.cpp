#include "orvane/dictation/spanish.hpp"

#include <algorithm>
#include <array>

#include "chars.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/dictation/cleanup.hpp"
#include "orvane/dictation/disfluency.hpp"

namespace orvane::dictation::dictation_es {

namespace {

using Words = std::vector<std::string_view>;

bool in(const Words& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

const Words spanish_indicators = {
    "el", "la", "los", "las", "de", "del", "que", "y", "en", "un", "una", "unos", "unas", "por", "para",
    "con", "es", "se", "lo", "si", "pero", "como", "más", "mi", "su", "al", "hay", "esto", "eso", "este",
    "esta", "ese", "ya", "muy", "está", "están", "estoy", "tengo", "quiero", "necesito", "podemos",
    "puedo", "cuando", "también", "hola", "gracias", "buen", "buenos", "mañana", "hoy", "ayer", "nos",
    "les", "sí", "che", "vos", "sabés", "avisame", "mandame", "quería", "perdón", "porque", "todavía",
    "después", "antes", "entonces", "bueno", "sea", "ahora", "algo", "todo", "nada", "tu", "tus", "sus",
    "mis", "estas", "estos", "eh", "pues", "somos", "soy", "son", "vamos", "voy", "vemos", "tenemos",
    "tiene", "estamos", "digo", "personas", "gente", "semana", "día", "año", "años", "días", "reunión",
    "mandá", "mandame"};

const Words english_indicators = {"the", "and", "of", "is", "are", "was", "it", "that", "this",
                                  "with", "for", "you", "we", "they", "have", "has", "be", "but",
                                  "i", "my", "to", "on", "at", "from", "not", "so", "um", "uh",
                                  "like", "just", "send", "please", "thanks", "hello", "would", "could"};

constexpr std::u32string_view accent_characters = U"áéíóúñÁÉÍÓÚÑ¿¡";

const Words hard_fillers = {"eh", "ehh", "eeh", "ehm", "mmm", "hmm", "ehhh", "eeeh", "mmmm", "hmmm"};
const Words soft_fillers = {"este", "pues", "bueno", "digamos"};

const Words interjections = {"ya",    "che",   "oye",     "hey",      "hola",     "mira",
                             "dale",  "mirá",  "oíme",    "bueno",    "listo",    "mirame",
                             "disculpa", "entonces", "perfecto", "disculpá"};

const Words english_function_words = {"i",  "a",  "we",  "he",  "an",  "to",  "of",
                                      "my", "it", "you", "she", "the", "our", "they"};
const Words spanish_function_words = {"el",  "la", "los", "las", "un", "una", "unos", "unas", "de",
                                      "del", "en", "y",   "que", "se", "me",  "te",   "lo",   "mi",
                                      "mis", "su", "sus", "yo",  "vos", "por", "para", "con"};
const Words never_collapsed = {"no",     "sí",    "si",   "yes", "ya",  "very", "muy", "so",   "más",
                               "mas",    "really", "bien", "never", "nunca", "ha", "ja", "jaja",
                               "haha",   "hey",   "ey",   "bla", "yeah", "okay", "ok", "dale"};

struct PunctuationRow {
  Words words;
  std::string_view replacement;
  bool line_command = false;
};

const std::array<PunctuationRow, 14> punctuation_table = {{
    {{"punto", "y", "aparte"}, ".\n", false},
    {{"punto", "y", "seguido"}, ".", false},
    {{"punto", "y", "coma"}, ";", false},
    {{"punto", "final"}, ".", false},
    {{"dos", "puntos"}, ":", false},
    {{"salto", "de", "línea"}, "\n", true},
    {{"salto", "de", "linea"}, "\n", true},
    {{"nueva", "línea"}, "\n", true},
    {{"nueva", "linea"}, "\n", true},
    {{"nuevo", "párrafo"}, "\n\n", true},
    {{"nuevo", "parrafo"}, "\n\n", true},
    {{"párrafo", "nuevo"}, "\n\n", true},
    {{"punto"}, ".", false},
    {{"coma"}, ",", false},
}};
constexpr std::size_t colon_row = 4;

// After these words the spoken forms are words: "la coma", "un punto".
const Words words_before_kept = {
    "el",     "la",    "los",   "las",   "un",     "una",    "unos",   "unas",   "este",  "esta",
    "ese",    "esa",   "esos",  "esas",  "aquel",  "aquella", "otro",  "otra",   "cada",  "mi",
    "tu",     "su",    "mis",   "tus",   "sus",    "del",    "al",     "en",     "a",     "de",
    "hasta",  "desde", "por",   "para",  "con",    "sin",    "sobre",  "ningún", "ningun", "algún",
    "algun",  "buen",  "mal",   "mejor", "peor",   "primer", "último", "ultimo", "mismo", "misma",
    "qué",    "que",   "cuál",  "se",    "te",     "lo",     "me",     "nos",    "le",    "no",
    "varios", "muchos", "pocos", "tantos", "cual", "como",   "cómo",   "ni",     "y",     "o",
    "es",     "son",   "era",   "fue"};

// Before these words a spoken mark is a word: "punto com", "coma de".
const Words words_after_kept = {"de",    "del",   "en",    "a",     "al",     "y",      "com",   "net",
                                "org",   "io",    "ar",    "es",    "mx",     "co",     "edu",   "gov",
                                "dev",   "app",   "cero",  "medio", "clave",  "débil",  "debil", "fuerte",
                                "flaco", "ciego", "muerto", "para", "por",    "con",    "que",   "es"};

const Words words_after_kept_line = {"para", "del", "de", "en"};

const Words number_words = {"cero", "uno", "dos", "tres", "cuatro", "cinco",
                            "seis", "siete", "ocho", "nueve", "diez"};

// Words for detection: maximal runs of letters and apostrophes.
std::vector<std::string> detection_words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t at = 0; at <= text.size();) {
    base::text::Scalar scalar;
    if (at < text.size()) scalar = base::text::decode(text, at);
    const bool part =
        at < text.size() && scalar.valid && (chars::is_letter(scalar.value) || scalar.value == U'\'');
    if (part) {
      word.append(text.substr(at, scalar.size));
    } else if (!word.empty()) {
      out.push_back(chars::lower(word));
      word.clear();
    }
    if (at == text.size()) break;
    at += scalar.size;
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with_any(std::string_view token, std::u32string_view marks) {
  const std::u32string chars = chars::to_u32(token);
  return !chars.empty() && marks.find(chars.back()) != std::u32string_view::npos;
}

}  // namespace

bool is_spanish(std::optional<std::string_view> language, std::string_view text) {
  if (language) {
    const std::string setting = ascii_lower(base::text::trim_white_space(*language));
    if (setting == "es") return true;
    if (setting.size() >= 3 && setting.starts_with("es") && (setting[2] == '-' || setting[2] == '_'))
      return true;
    if (!setting.empty() && setting != "auto") return false;
  }
  int spanish = 0;
  int english = 0;
  for (const std::string& word : detection_words(text)) {
    if (in(spanish_indicators, word)) ++spanish;
    if (in(english_indicators, word)) ++english;
  }
  if (spanish >= 2 && english < spanish) return true;
  bool accent = false;
  for (const char32_t c : chars::to_u32(text))
    if (accent_characters.find(c) != std::u32string_view::npos) accent = true;
  return accent && english == 0 && spanish >= 1;
}

std::optional<PlainWord> plain_word(std::string_view token) {
  PlainWord out;
  if (token.ends_with(',')) {
    token.remove_suffix(1);
    out.comma = true;
  }
  if (!chars::is_word(token)) return std::nullopt;
  out.word = chars::lower(token);
  return out;
}

std::string remove_spanish_fillers(std::string_view line) {
  enum class Kind { None, Hard, Soft };
  struct Segment {
    std::vector<std::string_view> tokens;
    bool comma = false;
    bool sentence_end = false;
    Kind kind = Kind::None;
    bool removed = false;
  };
  const std::vector<std::string_view> tokens = chars::space_tokens(line);
  std::vector<Segment> segments;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::optional<PlainWord> plain = plain_word(tokens[i]);
    if (!plain) {
      segments.push_back({{tokens[i]}, tokens[i].ends_with(','), ends_with_any(tokens[i], U".!?;:…"), Kind::None});
      continue;
    }
    if (plain->word == "o" && !plain->comma && i + 1 < tokens.size()) {
      const std::optional<PlainWord> next = plain_word(tokens[i + 1]);
      if (next && next->word == "sea") {
        segments.push_back({{tokens[i], tokens[i + 1]}, next->comma, false, Kind::Soft});
        ++i;
        continue;
      }
    }
    const Kind kind = in(hard_fillers, plain->word)   ? Kind::Hard
                      : in(soft_fillers, plain->word) ? Kind::Soft
                                                      : Kind::None;
    segments.push_back({{tokens[i]}, plain->comma, false, kind});
  }
  const std::size_t n = segments.size();
  for (Segment& segment : segments)
    if (segment.kind == Kind::Hard) segment.removed = true;
  // A soft filler set off by commas inside a clause: "mañana, este, vamos".
  for (std::size_t j = 1; j + 1 < n; ++j)
    if (segments[j].kind == Kind::Soft && segments[j].comma && segments[j - 1].comma &&
        !segments[j - 1].sentence_end)
      segments[j].removed = true;
  // Soft fillers in a run only go when a hard filler vouches for them.
  for (std::size_t i = 0; i < n;) {
    if (segments[i].kind != Kind::Soft) {
      ++i;
      continue;
    }
    std::size_t k = i;
    while (k < n && segments[k].kind == Kind::Soft) ++k;
    const bool after_hard = i > 0 && segments[i - 1].kind == Kind::Hard;
    const bool before_hard = k < n && segments[k].kind == Kind::Hard;
    if (k - i >= 2 && (after_hard || before_hard))
      for (std::size_t j = i; j < k; ++j) segments[j].removed = true;
    i = k;
  }
  std::vector<std::string> kept;
  for (const Segment& segment : segments)
    if (!segment.removed)
      for (const std::string_view token : segment.tokens) kept.emplace_back(token);
  return chars::join(kept, " ");
}

std::string collapse_repeated_words(std::string_view line, bool spanish) {
  const std::vector<std::string_view> tokens = chars::space_tokens(line);
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < tokens.size();) {
    if (!chars::is_word(tokens[i], true)) {
      kept.emplace_back(tokens[i]);
      ++i;
      continue;
    }
    const std::string word = chars::lower(tokens[i]);
    std::size_t repeats = 1;
    while (i + repeats < tokens.size() && chars::is_word(tokens[i + repeats], true) &&
           chars::lower(tokens[i + repeats]) == word)
      ++repeats;
    const bool doubling_collapses =
        in(english_function_words, word) || (spanish && in(spanish_function_words, word));
    std::size_t step = 1;
    if (!in(never_collapsed, word) && (repeats > 2 || (repeats == 2 && doubling_collapses))) step = repeats;
    kept.emplace_back(tokens[i]);
    i += step;
  }
  return chars::join(kept, " ");
}

bool tokens_match_phrase(const std::vector<std::string_view>& tokens, std::size_t start,
                         const std::vector<std::string_view>& words) {
  if (start > tokens.size() || tokens.size() - start < words.size()) return false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view token = tokens[start + i];
    if (!chars::is_word(token) || chars::lower(token) != words[i]) return false;
  }
  return true;
}

std::string spanish_spoken_punctuation(std::string_view line) {
  const std::vector<std::string_view> tokens = chars::space_tokens(line);
  std::string out;
  std::optional<std::string_view> previous;
  bool at_line_start = true;
  for (std::size_t g = 0; g < tokens.size();) {
    bool converted = false;
    for (std::size_t r = 0; r < punctuation_table.size() && !converted; ++r) {
      const PunctuationRow& row = punctuation_table[r];
      if (!tokens_match_phrase(tokens, g, row.words)) continue;
      const std::size_t after = g + row.words.size();
      std::optional<std::string> next;
      if (after < tokens.size() && chars::is_word(tokens[after])) next = chars::lower(tokens[after]);
      const bool previous_word = previous && chars::is_word(*previous);
      const std::string previous_lower = previous_word ? chars::lower(*previous) : std::string();
      bool convert = false;
      if (row.line_command) {
        convert = true;
        if (previous_word && in(words_before_kept, previous_lower)) convert = false;
        if (previous && !previous_word && !ends_with_any(*previous, U".,!?:;")) convert = false;
        if (next && in(words_after_kept_line, *next)) convert = false;
      } else {
        bool literal = false;
        if (r == colon_row) {
          if (after < tokens.size()) {
            bool line_command_follows = false;
            for (std::size_t c = 5; c <= 11; ++c)
              line_command_follows = line_command_follows || tokens_match_phrase(tokens, after, punctuation_table[c].words);
            literal = !line_command_follows;
          }
        } else if (next && in(words_after_kept, *next)) {
          literal = true;
        }
        // "dos punto cinco" is a number.
        if (previous_word && next && in(number_words, previous_lower) && in(number_words, *next)) literal = true;
        convert = previous_word && !in(words_before_kept, previous_lower) && !literal;
      }
      if (!convert) continue;
      out.append(row.replacement);
      at_line_start = row.line_command || row.replacement.ends_with('\n');
      previous.reset();
      g = after;
      converted = true;
    }
    if (converted) continue;
    if (!at_line_start && !out.empty()) out.push_back(' ');
    out.append(tokens[g]);
    previous = tokens[g];
    at_line_start = false;
    ++g;
  }
  return out;
}

std::size_t question_start_after_interjection(std::u32string_view text, std::size_t start) {
  std::size_t end = start;
  while (end < text.size() && chars::is_letter(text[end])) ++end;
  if (end >= text.size() || text[end] != U',') return start;
  const std::string word = chars::lower(chars::to_utf8(text.substr(start, end - start)));
  if (!in(interjections, word)) return start;
  std::size_t at = end + 1;
  while (at < text.size() && text[at] == U' ') ++at;
  return at;
}

std::string remove_line_disfluencies(std::string_view line, const dictation_cleanup::CleanupOptions& options) {
  if (dictation_cleanup::looks_like_shell_command(line)) return std::string(line);
  const bool spanish = options.spanish_repairs && is_spanish(options.language, line);
  std::string result = dictation_disfluency::remove_disfluencies(line, spanish);
  return result == line ? result : dictation_cleanup::tidy_spacing(result);
}

std::string tidy_line(std::string_view line) {
  if (dictation_cleanup::looks_like_shell_command(line)) return std::string(line);
  return dictation_cleanup::tidy_spacing(line);
}

}  // namespace orvane::dictation::dictation_es

namespace orvane::dictation {

std::vector<std::string> capitalized_term_parts(std::string_view term) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= term.size()) {
    const std::size_t end = std::min(term.find('-', at), term.size());
    if (end > at) {
      std::u32string part = chars::to_u32(term.substr(at, end - at));
      const std::u32string first = chars::upper(part.front());
      part.replace(0, 1, first);
      out.push_back(chars::to_utf8(part));
    }
    at = end + 1;
  }
  return out;
}

}  // namespace orvane::dictation
