#include "orvane/transcribe/language_detect.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::transcribe::language_detect {

namespace {

struct ScriptRange {
  std::string_view code;
  char32_t lo, hi, lo2, hi2;
};

// Tested in this order; a character in none of them (Latin included) has no class.
constexpr std::array<ScriptRange, 9> scripts = {{
    {"ru", 0x0400, 0x04FF, 0, 0},
    {"el", 0x0370, 0x03FF, 0, 0},
    {"he", 0x0590, 0x05FF, 0, 0},
    {"ar", 0x0600, 0x06FF, 0, 0},
    {"hi", 0x0900, 0x097F, 0, 0},
    {"th", 0x0E00, 0x0E7F, 0, 0},
    {"ko", 0xAC00, 0xD7AF, 0x1100, 0x11FF},
    {"ja", 0x3040, 0x30FF, 0, 0},
    {"zh", 0x4E00, 0x9FFF, 0, 0},
}};

struct FunctionWords {
  std::string_view code;
  std::string_view words;
};

constexpr std::array<FunctionWords, 7> function_words = {{
    {"en", "the and that this with you have for are was but not they what just like about there would because going "
           "think really from your their been were which when will can it's i'm we're don't"},
    {"es", "que los las una por para con pero como más esto está también entonces muy porque tenemos vamos cuando "
           "bueno hay del nos sus eso qué sí yo lo mi ya es se un al son este esta estamos nosotros ahí algo todo "
           "todos hacer vez"},
    {"pt", "que não uma você para com são está então muito isso mas nós tem né obrigado dos das pelo pela os as ele "
           "ela também fazer aqui coisa gente tudo pra"},
    {"fr", "le les des une est pas pour dans avec nous vous je ce c'est très mais aussi être oui alors donc qui sur "
           "du au sont cette ça fait bien tout"},
    {"de", "der die das und ist nicht ich wir sie mit für auf ein eine auch aber dass wie noch nur haben wird sind ja "
           "es zu den dem"},
    {"it", "il che non per una sono con di è anche ma più questo come abbiamo allora perché molto gli nel della cosa "
           "questa quello sì ho hanno"},
    {"nl", "het een van niet dat ik voor met ook maar zijn wat dan nog heel dit wij jij hebben deze naar bij"},
}};

// Each function word with the languages that use it, one bit per language: a word of
// the text is then looked up once, not once per language. An open table of a power of
// two slots, hashed with FNV-1a: the words are short and a lookup runs per word.
class FunctionWordTable {
 public:
  FunctionWordTable() {
    for (std::size_t i = 0; i < function_words.size(); ++i)
      for (std::string_view w : base::text::split_white_space(function_words[i].words)) {
        Slot& slot = slot_for(w);
        slot.word = w;
        slot.languages |= 1U << i;
        longest_ = std::max(longest_, w.size());
      }
  }

  std::size_t longest() const { return longest_; }  // in bytes

  // The languages whose function word this is (lowercase), none when it is no such word.
  unsigned languages(std::string_view word) const {
    if (word.size() > longest_ || word.empty()) return 0;
    for (std::size_t at = hash(word) & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.word.empty()) return 0;
      if (slot.word == word) return slot.languages;
    }
  }

 private:
  struct Slot {
    std::string_view word;  // in `function_words`, which lives as long as the program
    unsigned languages = 0;
  };
  static constexpr std::size_t mask = 1023;  // a few hundred words: the table stays sparse

  static std::size_t hash(std::string_view s) {
    std::uint64_t h = 14695981039346656037ULL;
    for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return static_cast<std::size_t>(h);
  }

  Slot& slot_for(std::string_view word) {
    std::size_t at = hash(word) & mask;
    while (!slots_[at].word.empty() && slots_[at].word != word) at = (at + 1) & mask;
    return slots_[at];
  }

  std::array<Slot, mask + 1> slots_{};
  std::size_t longest_ = 0;
};

const FunctionWordTable& function_word_table() {
  static const FunctionWordTable table;
  return table;
}

// Each line without its carriage return, white space, leading "[...]" labels and
// quote marks; `valid` is valid UTF-8.
template <typename F>
void for_each_clean_line(std::string_view valid, F&& f) {
  std::size_t start = 0;
  while (start <= valid.size()) {
    auto end = valid.find('\n', start);
    std::string_view line = valid.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::text::trim_white_space(line);
    while (line.starts_with('[')) {
      const auto close = line.find(']');
      if (close == std::string_view::npos) break;
      line = base::text::trim_white_space(line.substr(close + 1));
    }
    while (!line.empty() && (line.front() == '>' || line.front() == ' ')) line.remove_prefix(1);
    f(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// ASCII letters answered without ICU: transcripts are mostly ASCII, and this runs per character.
bool alphabetic(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  return u_isUAlphabetic(static_cast<UChar32>(c));
}

// What one pass over the text counts: letters by script, and words (letters and
// apostrophes, lowercased) by the languages whose function words they are.
struct Counts {
  std::size_t letters = 0;
  std::array<std::size_t, scripts.size()> per_script{};
  std::size_t words = 0;
  std::array<std::size_t, function_words.size()> hits{};
};

class Counter {
 public:
  void line(std::string_view line) {
    // A word is a run of the line's bytes, so it is kept as where it starts.
    std::size_t word = std::string_view::npos;
    bool ascii = true;
    for (std::size_t at = 0; at < line.size();) {
      const auto byte = static_cast<unsigned char>(line[at]);
      // ASCII needs no decoding and is in none of the scripts counted.
      const auto sc = byte < 0x80 ? base::text::Scalar{byte, 1, true} : base::text::decode(line, at);
      const char32_t c = sc.value;
      const bool letter = alphabetic(c);
      if (letter) {
        ++counts_.letters;
        if (c >= 0x80) count_script(c);
      }
      if (letter || c == U'\'' || c == 0x2019) {
        if (word == std::string_view::npos) {
          word = at;
          ascii = true;
        }
        ascii = ascii && c < 0x80;
      } else if (word != std::string_view::npos) {
        count_word(line.substr(word, at - word), ascii);
        word = std::string_view::npos;
      }
      at += sc.size;
    }
    // A word never runs on past its line.
    if (word != std::string_view::npos) count_word(line.substr(word), ascii);
  }

  const Counts& counts() const { return counts_; }

 private:
  void count_script(char32_t c) {
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      const auto& r = scripts[i];
      if ((c >= r.lo && c <= r.hi) || (r.lo2 != 0 && c >= r.lo2 && c <= r.hi2)) {
        ++counts_.per_script[i];
        return;
      }
    }
  }

  void count_word(std::string_view word, bool ascii) {
    ++counts_.words;
    const FunctionWordTable& table = function_word_table();
    unsigned languages = 0;
    if (ascii) {
      std::array<char, 32> lower;
      if (word.size() > table.longest() || word.size() > lower.size()) return;
      // Unicode's lowercase of an ASCII word is its ASCII lowercase.
      for (std::size_t i = 0; i < word.size(); ++i)
        lower[i] = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
      languages = table.languages(std::string_view(lower.data(), word.size()));
    } else {
      std::string lower = base::text::to_lower(word);
      base::text::replace_all(lower, "\u2019", "'");
      languages = table.languages(lower);
    }
    for (std::size_t i = 0; languages != 0 && i < function_words.size(); ++i) counts_.hits[i] += (languages >> i) & 1U;
  }

  Counts counts_;
};

std::optional<std::string> by_script(const Counts& counts) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < counts.per_script.size(); ++i)
    if (counts.per_script[i] > counts.per_script[best]) best = i;
  if (counts.letters < 10 || counts.per_script[best] == 0) return std::nullopt;
  constexpr std::size_t ja = 7;
  if (counts.per_script[ja] * 10 >= counts.letters) return "ja";
  if (counts.per_script[best] * 3 >= counts.letters) return std::string(scripts[best].code);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> detect(std::string_view text) {
  std::string repaired;
  const std::string_view valid = base::text::valid_utf8(text) ? text : (repaired = base::text::to_valid_utf8(text));
  Counter counter;
  for_each_clean_line(valid, [&](std::string_view line) { counter.line(line); });
  const Counts& counts = counter.counts();
  if (auto script = by_script(counts)) return script;
  if (counts.words < 20) return std::nullopt;
  std::optional<std::size_t> best;
  double best_score = 0;
  for (std::size_t i = 0; i < function_words.size(); ++i) {
    const double score = static_cast<double>(counts.hits[i]) / static_cast<double>(counts.words);
    if (score >= 0.05 && (!best || score >= best_score)) {
      best = i;
      best_score = score;
    }
  }
  if (!best) return std::nullopt;
  return std::string(function_words[*best].code);
}

std::optional<std::string> localized_heading(std::string_view heading, std::string_view language) {
  static constexpr std::array<std::string_view, 6> codes = {"es", "pt", "fr", "de", "it", "nl"};
  struct Row {
    std::string_view key;
    std::array<std::string_view, 6> names;
  };
  static constexpr std::array<Row, 6> rows = {{
      {"summary", {"Resumen", "Resumo", "Résumé", "Zusammenfassung", "Riepilogo", "Samenvatting"}},
      {"decisions", {"Decisiones", "Decisões", "Décisions", "Entscheidungen", "Decisioni", "Besluiten"}},
      {"action items", {"Acciones", "Ações", "Actions", "Aufgaben", "Azioni", "Acties"}},
      {"open questions",
       {"Preguntas abiertas", "Perguntas em aberto", "Questions ouvertes", "Offene Fragen", "Domande aperte",
        "Open vragen"}},
      {"commitments", {"Compromisos", "Compromissos", "Engagements", "Zusagen", "Impegni", "Toezeggingen"}},
      {"notes", {"Notas", "Notas", "Notes", "Notizen", "Note", "Notities"}},
  }};
  const auto code = std::ranges::find(codes, language);
  if (code == codes.end()) return std::nullopt;
  const std::string key = base::text::ascii_lower(base::text::trim_white_space(base::text::to_valid_utf8(heading)));
  for (const auto& row : rows)
    if (row.key == key) return std::string(row.names[static_cast<std::size_t>(code - codes.begin())]);
  return std::nullopt;
}

}  // namespace orvane::transcribe::language_detect
