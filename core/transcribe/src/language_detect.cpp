#include "orvane/transcribe/language_detect.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <vector>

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

const std::vector<std::unordered_set<std::string>>& word_sets() {
  static const std::vector<std::unordered_set<std::string>> sets = [] {
    std::vector<std::unordered_set<std::string>> out;
    for (const auto& lang : function_words) {
      std::unordered_set<std::string> set;
      for (std::string_view w : base::text::split_white_space(lang.words)) set.emplace(w);
      out.push_back(std::move(set));
    }
    return out;
  }();
  return sets;
}

std::string clean(std::string_view input) {
  const std::string valid = base::text::to_valid_utf8(input);
  std::string out;
  std::size_t start = 0;
  while (start <= valid.size()) {
    auto end = valid.find('\n', start);
    std::string_view line = std::string_view(valid).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::text::trim_white_space(line);
    while (line.starts_with('[')) {
      const auto close = line.find(']');
      if (close == std::string_view::npos) break;
      line = base::text::trim_white_space(line.substr(close + 1));
    }
    while (!line.empty() && (line.front() == '>' || line.front() == ' ')) line.remove_prefix(1);
    out.append(line);
    out += '\n';
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// ASCII letters answered without ICU: transcripts are mostly ASCII, and this runs per character.
bool alphabetic(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  return u_isUAlphabetic(static_cast<UChar32>(c));
}

std::optional<std::string> by_script(const std::string& cleaned) {
  std::size_t letters = 0;
  std::array<std::size_t, scripts.size()> counts{};
  for (std::size_t at = 0; at < cleaned.size();) {
    const auto sc = base::text::decode(cleaned, at);
    at += sc.size;
    if (!alphabetic(sc.value)) continue;
    ++letters;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      const auto& r = scripts[i];
      if ((sc.value >= r.lo && sc.value <= r.hi) || (r.lo2 != 0 && sc.value >= r.lo2 && sc.value <= r.hi2)) {
        ++counts[i];
        break;
      }
    }
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < counts.size(); ++i)
    if (counts[i] > counts[best]) best = i;
  if (letters < 10 || counts[best] == 0) return std::nullopt;
  constexpr std::size_t ja = 7;
  if (counts[ja] * 10 >= letters) return "ja";
  if (counts[best] * 3 >= letters) return std::string(scripts[best].code);
  return std::nullopt;
}

std::vector<std::string> words_of(const std::string& cleaned) {
  std::vector<std::string> out;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (std::ranges::all_of(word, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
      // Unicode's lowercase of an ASCII word is its ASCII lowercase.
      out.push_back(base::text::ascii_lower(word));
      word.clear();
      return;
    }
    std::string lower = base::text::to_lower(word);
    base::text::replace_all(lower, "\u2019", "'");
    out.push_back(std::move(lower));
    word.clear();
  };
  for (std::size_t at = 0; at < cleaned.size();) {
    const auto sc = base::text::decode(cleaned, at);
    const char32_t c = sc.value;
    if (c == U'\'' || c == 0x2019 || alphabetic(c))
      word.append(cleaned, at, sc.size);
    else
      flush();
    at += sc.size;
  }
  flush();
  return out;
}

}  // namespace

std::optional<std::string> detect(std::string_view text) {
  const std::string cleaned = clean(text);
  if (auto script = by_script(cleaned)) return script;
  const auto words = words_of(cleaned);
  if (words.size() < 20) return std::nullopt;
  const auto& sets = word_sets();
  std::optional<std::size_t> best;
  double best_score = 0;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    std::size_t hits = 0;
    for (const auto& w : words) hits += sets[i].contains(w);
    const double score = static_cast<double>(hits) / static_cast<double>(words.size());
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
