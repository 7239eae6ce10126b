// Summary tidying: repeats, outcome anchors and unverified figures.
#include "orvane/base/text/lines.hpp"
#include "orvane/notes/notes_tidy.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/pattern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/provenance.hpp"

namespace orvane::notes::notes_tidy {
namespace {

using note::StructuredSummary;
using base::text::Pattern;

const Pattern& stamp_re() {
  static const Pattern p(R"(\b\d{1,2}:\d{2}(?::\d{2})?\b)");
  return p;
}
const Pattern& figure_re() {
  static const Pattern p(R"((?:^|[^\p{L}\p{N}])(\d+(?:[.,]\d+)*)(?:[^\p{L}\p{N}]|$))");
  return p;
}
const Pattern& leading_label_re() {
  static const Pattern p(R"(^\s*\[[^\[\]\n]*\])");
  return p;
}
const Pattern& tentative_re() {
  static const Pattern p(
      R"(\b(?:maybe|perhaps|what if|we could|could we|should we|i suggest|i propose|podriamos|podria|que tal si|tal vez|quizas|propongo|sugiero|seria bueno)\b)");
  return p;
}
const Pattern& decision_re() {
  static const Pattern p(
      R"(\b(?:we agreed|we decided|it is decided|approved|acordamos|decidimos|queda aprobado|se aprobo|vamos con|de acuerdo)\b)");
  return p;
}

const std::map<std::string, std::uint64_t, std::less<>>& number_words() {
  static const auto table = [] {
    std::map<std::string, std::uint64_t, std::less<>> m;
    const std::pair<const char*, std::uint64_t> rows[] = {
        // Spanish
        {"cero", 0}, {"un", 1}, {"uno", 1}, {"una", 1}, {"dos", 2}, {"tres", 3}, {"cuatro", 4}, {"cinco", 5},
        {"seis", 6}, {"siete", 7}, {"ocho", 8}, {"nueve", 9}, {"diez", 10}, {"once", 11}, {"doce", 12},
        {"trece", 13}, {"catorce", 14}, {"quince", 15}, {"dieciseis", 16}, {"diecisiete", 17}, {"dieciocho", 18},
        {"diecinueve", 19}, {"veinte", 20}, {"veintiun", 21}, {"veintiuno", 21}, {"veintiuna", 21},
        {"veintidos", 22}, {"veintitres", 23}, {"veinticuatro", 24}, {"veinticinco", 25}, {"veintiseis", 26},
        {"veintisiete", 27}, {"veintiocho", 28}, {"veintinueve", 29}, {"treinta", 30}, {"cuarenta", 40},
        {"cincuenta", 50}, {"sesenta", 60}, {"setenta", 70}, {"ochenta", 80}, {"noventa", 90}, {"cien", 100},
        {"ciento", 100}, {"doscientos", 200}, {"doscientas", 200}, {"trescientos", 300}, {"trescientas", 300},
        {"cuatrocientos", 400}, {"cuatrocientas", 400}, {"quinientos", 500}, {"quinientas", 500},
        {"seiscientos", 600}, {"seiscientas", 600}, {"setecientos", 700}, {"setecientas", 700},
        {"ochocientos", 800}, {"ochocientas", 800}, {"novecientos", 900}, {"novecientas", 900},
        // English
        {"zero", 0}, {"one", 1}, {"two", 2}, {"three", 3}, {"four", 4}, {"five", 5}, {"six", 6}, {"seven", 7},
        {"eight", 8}, {"nine", 9}, {"ten", 10}, {"eleven", 11}, {"twelve", 12}, {"thirteen", 13},
        {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18},
        {"nineteen", 19}, {"twenty", 20}, {"thirty", 30}, {"forty", 40}, {"fifty", 50}, {"sixty", 60},
        {"seventy", 70}, {"eighty", 80}, {"ninety", 90},
        // Portuguese
        {"um", 1}, {"dois", 2}, {"duas", 2}, {"tres", 3}, {"quatro", 4}, {"seis", 6}, {"sete", 7}, {"oito", 8},
        {"nove", 9}, {"dez", 10}, {"onze", 11}, {"doze", 12}, {"treze", 13}, {"catorze", 14}, {"quatorze", 14},
        {"quinze", 15}, {"dezesseis", 16}, {"dezessete", 17}, {"dezoito", 18}, {"dezenove", 19}, {"vinte", 20},
        {"trinta", 30}, {"quarenta", 40}, {"cinquenta", 50}, {"sessenta", 60}, {"setenta", 70}, {"oitenta", 80},
        {"noventa", 90}, {"cem", 100}, {"cento", 100}, {"duzentos", 200}, {"trezentos", 300}, {"quinhentos", 500},
    };
    for (const auto& [word, value] : rows) m.try_emplace(word, value);  // the first language listed wins
    return m;
  }();
  return table;
}

std::optional<std::uint64_t> number_word_value(std::string_view word) {
  const auto& table = number_words();
  const auto found = table.find(word);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::ranges::find(words, word) != words.end();
}

std::string strip_leading_zeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits.empty() ? std::string("0") : std::string(digits);
}

std::string decimal_text(std::string_view integer, std::string_view fraction) {
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  const std::string whole = strip_leading_zeros(integer);
  return fraction.empty() ? whole : whole + "." + std::string(fraction);
}

std::string clean(std::string_view line) {
  return std::string(base::text::trim_white_space(note::provenance::split_markers(line).text));
}


// Maximal runs of letters and digits of the mark-free lower-cased text.
std::vector<std::string> words_of(std::string_view text, bool letters_only) {
  const std::string folded = base::text::fold_marks(text);
  std::vector<std::string> out;
  std::string current;
  for (std::size_t at = 0; at < folded.size();) {
    const base::text::Scalar s = base::text::decode(folded, at);
    const auto c = static_cast<UChar32>(s.value);
    if (s.valid && (letters_only ? u_isalpha(c) : u_isalnum(c))) {
      current.append(folded, at, s.size);
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
    at += s.size;
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::set<std::string> anchor_tokens(std::string_view text) {
  std::set<std::string> out;
  for (std::string& word : words_of(text, true)) {
    if (word.size() <= 3 || one_of(word, {"should", "would", "could", "vamos", "hacer", "will", "that", "this", "with",
                                          "from", "have", "para", "como", "pero"}))
      continue;
    out.insert(std::move(word));
  }
  return out;
}

// The transcript lines an item's stamp cites.
std::vector<std::string_view> cited_lines(std::string_view transcript, std::uint32_t seconds) {
  std::vector<std::string_view> out;
  for (std::string_view line : base::text::split_lines(transcript)) {
    if (note::provenance::anchor_within_transcript(line, seconds)) out.push_back(line);
  }
  return out;
}

std::optional<std::string_view> single_cited_line(std::string_view line, std::string_view transcript) {
  const note::provenance::SplitLine split = note::provenance::split_markers(line);
  if (!split.stamp) return std::nullopt;
  const std::optional<std::uint32_t> seconds = note::provenance::stamp_seconds(*split.stamp);
  if (!seconds) return std::nullopt;
  const auto lines = cited_lines(transcript, *seconds);
  if (lines.size() != 1) return std::nullopt;
  return lines.front();
}

std::string_view after_bracket(std::string_view line) {
  const std::size_t close = line.find(']');
  return close == std::string_view::npos ? line : line.substr(close + 1);
}

class Figures : public note::provenance::FigureIndex {
 public:
  explicit Figures(const notes_tidy::FigureIndex& index) : index_(index) {}
  std::vector<std::string> figures(std::string_view text) const override { return figures_in(text); }
  bool supported(std::string_view figure) const override { return figure_is_known(index_, figure); }

 private:
  const notes_tidy::FigureIndex& index_;
};

void spelled_numbers(const std::vector<std::string>& words, FigureIndex& index) {
  std::uint64_t group = 0;
  std::uint64_t total = 0;
  bool in_number = false;
  for (const std::string& word : words) {
    if (const auto value = number_word_value(word)) {
      index.spelled_numbers.insert(*value);
      group += *value;
      index.spelled_numbers.insert(total + group);
      in_number = true;
    } else if (word == "hundred") {
      group = (group <= 1 ? 1 : group) * 100;
      index.spelled_numbers.insert(total + group);
      in_number = true;
    } else if (one_of(word, {"thousand", "mil", "million", "millions", "millon", "millones", "milhao", "milhoes"})) {
      const std::uint64_t scale = one_of(word, {"thousand", "mil"}) ? 1000 : 1'000'000;
      total += (group <= 1 ? 1 : group) * scale;
      group = 0;
      index.spelled_numbers.insert(total);
      in_number = true;
    } else if (in_number && one_of(word, {"and", "e", "y"})) {
      continue;
    } else {
      if (in_number) index.spelled_numbers.insert(total + group);
      group = 0;
      total = 0;
      in_number = false;
    }
  }
  if (in_number) index.spelled_numbers.insert(total + group);
}

void spoken_decimals(const std::vector<std::string>& words, FigureIndex& index) {
  for (std::size_t i = 0; i + 2 < words.size(); ++i) {
    const auto value = number_word_value(words[i]);
    if (!value) continue;
    const std::string& w1 = words[i + 1];
    std::string_view w2 = words[i + 2];
    if (one_of(w1, {"e", "y", "et", "and"})) {
      if (w2 == "a" && i + 3 < words.size()) w2 = words[i + 3];
      if (one_of(w2, {"half", "meio", "meia", "demi", "medio", "media"})) {
        index.spoken_decimals.insert(std::to_string(*value) + ".5");
      }
    } else if (one_of(w1, {"coma", "punto", "point", "virgula", "virgule"})) {
      if (const auto fraction = number_word_value(w2)) {
        index.spoken_decimals.insert(decimal_text(std::to_string(*value), std::to_string(*fraction)));
      }
    }
  }
}

}  // namespace

std::vector<std::string> figures_in(std::string_view input) {
  std::string text(input);
  for (std::size_t from = 0; const auto stamp = stamp_re().find(text, from);) {
    text.replace(stamp->start, stamp->end - stamp->start, " ");
    from = stamp->start + 1;
  }
  std::vector<std::string> out;
  for (std::size_t from = 0; const auto match = figure_re().find(text, from);) {
    const auto [start, end] = *match->groups[1];
    std::string figure = text.substr(start, end - start);
    std::size_t sign_at = std::string::npos;
    std::size_t sign_size = 0;
    if (start >= 1 && (text[start - 1] == '+' || text[start - 1] == '-')) {
      sign_at = start - 1;
      sign_size = 1;
    } else if (start >= 3 && text.compare(start - 3, 3, "\u2212") == 0) {
      sign_at = start - 3;
      sign_size = 3;
    }
    if (sign_at != std::string::npos) {
      const bool opens = sign_at == 0 || std::isspace(static_cast<unsigned char>(text[sign_at - 1])) ||
                         std::string_view("(:=[{").find(text[sign_at - 1]) != std::string_view::npos;
      if (opens) figure.insert(0, text, sign_at, sign_size);
    }
    out.push_back(std::move(figure));
    from = end;
  }
  return out;
}

std::vector<std::string> figure_variants(std::string_view figure) {
  std::string_view rest = figure;
  bool negative = false;
  if (rest.starts_with('-') || rest.starts_with("\u2212")) negative = true;
  if (rest.starts_with('+') || rest.starts_with('-')) rest.remove_prefix(1);
  else if (rest.starts_with("\u2212")) rest.remove_prefix(3);

  std::vector<std::string_view> groups;
  std::string separators;
  std::size_t from = 0;
  for (std::size_t at = 0; at <= rest.size(); ++at) {
    if (at == rest.size() || rest[at] == '.' || rest[at] == ',') {
      groups.push_back(rest.substr(from, at - from));
      if (at < rest.size()) separators.push_back(rest[at]);
      from = at + 1;
    }
  }
  std::vector<std::string> variants;
  const bool digits_only = std::ranges::all_of(groups, [](std::string_view g) {
    return !g.empty() && g.find_first_not_of("0123456789") == std::string_view::npos;
  });
  const auto joined = [&](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out.append(groups[i]);
    return out;
  };
  const auto threes = [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i)
      if (groups[i].size() != 3) return false;
    return true;
  };
  if (!digits_only) {
    variants.emplace_back(rest);
  } else if (separators.empty()) {
    variants.push_back(strip_leading_zeros(rest));
  } else if (separators.size() == 1) {
    if (groups[1].size() == 3) {
      // "5,000" may be five thousand or 5.000; as a decimal it keeps its three digits,
      // or a plain 5 said anywhere would vouch for 5,000.
      variants.push_back(strip_leading_zeros(joined(2)));
      variants.push_back(strip_leading_zeros(groups[0]) + "." + std::string(groups[1]));
    } else {
      variants.push_back(decimal_text(groups[0], groups[1]));
    }
  } else if (std::ranges::all_of(separators, [&](char c) { return c == separators[0]; })) {
    variants.push_back(threes(1, groups.size()) ? strip_leading_zeros(joined(groups.size())) : std::string(rest));
  } else {
    const char last = separators.back();
    const bool shaped = std::all_of(separators.begin(), separators.end() - 1, [&](char c) { return c == separators[0]; }) &&
                        separators[0] != last && threes(1, groups.size() - 1);
    variants.push_back(shaped ? decimal_text(joined(groups.size() - 1), groups.back()) : std::string(rest));
  }
  if (negative) {
    for (std::string& v : variants)
      if (v != "0") v.insert(0, "-");
  }
  return variants;
}

FigureIndex build_figure_index(std::string_view transcript, std::optional<std::string_view> notes) {
  FigureIndex index;
  std::string joined;
  const auto take = [&](std::string_view all) {
    for (std::string_view line : base::text::split_lines(all)) {
      std::string_view rest = line;
      if (const auto label = leading_label_re().find(rest)) rest = rest.substr(label->end);
      for (const std::string& figure : figures_in(rest))
        for (std::string& variant : figure_variants(figure)) index.figure_texts.insert(std::move(variant));
      if (!joined.empty()) joined.push_back('\n');
      joined.append(rest);
    }
  };
  take(transcript);
  if (notes) take(*notes);
  const std::vector<std::string> words = words_of(joined, false);
  spelled_numbers(words, index);
  spoken_decimals(words, index);
  return index;
}

bool figure_is_known(const FigureIndex& index, std::string_view figure) {
  for (const std::string& variant : figure_variants(figure)) {
    if (index.figure_texts.contains(variant) || index.spoken_decimals.contains(variant)) return true;
  }
  std::string_view digits = figure;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 20 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  errno = 0;
  const unsigned long long value = std::strtoull(std::string(digits).c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  return index.spelled_numbers.contains(value);
}

bool is_tentative(std::string_view transcript_line) {
  const std::string folded = base::text::fold_marks(after_bracket(transcript_line));
  return tentative_re().matches(folded) && !decision_re().matches(folded);
}

bool outcome_anchor_supported(std::string_view line, std::string_view transcript) {
  std::string item = note::provenance::split_markers(line).text;
  if (item.starts_with('@')) {
    if (const std::size_t colon = item.find(':'); colon != std::string::npos)
      item = std::string(base::text::trim_white_space(std::string_view(item).substr(colon + 1)));
  }
  const std::optional<std::string_view> cited = single_cited_line(line, transcript);
  if (!cited) return false;
  const std::string_view spoken = after_bracket(*cited);
  if (is_tentative(*cited)) return false;
  const FigureIndex index = build_figure_index(*cited, std::nullopt);
  for (const std::string& figure : figures_in(item))
    if (!figure_is_known(index, figure)) return false;
  const std::set<std::string> ours = anchor_tokens(item);
  const std::set<std::string> theirs = anchor_tokens(spoken);
  return std::ranges::any_of(ours, [&](const std::string& token) { return theirs.contains(token); });
}

void drop_exact_repeats(StructuredSummary& s) {
  const auto dedupe = [](std::vector<std::string>& list, std::vector<std::string> seen) {
    std::vector<std::string> kept;
    for (std::string& item : list) {
      const std::string key = clean(item);
      if (std::ranges::find(seen, key) != seen.end()) continue;
      seen.push_back(key);
      kept.push_back(std::move(item));
    }
    list = std::move(kept);
  };
  dedupe(s.decisions, {});
  dedupe(s.action_items, {});
  dedupe(s.open_questions, {});
  std::vector<std::string> actions;
  for (const std::string& item : s.action_items) actions.push_back(clean(item));
  dedupe(s.commitments, actions);
  for (note::KeyPointTopic& topic : s.key_point_topics) {
    std::vector<std::vector<std::string>> seen;
    std::vector<note::KeyPointBullet> kept;
    for (note::KeyPointBullet& bullet : topic.bullets) {
      std::vector<std::string> key = {clean(bullet.text)};
      for (const std::string& sub : bullet.sub_items) key.push_back(clean(sub));
      if (std::ranges::find(seen, key) != seen.end()) continue;
      seen.push_back(std::move(key));
      kept.push_back(std::move(bullet));
    }
    topic.bullets = std::move(kept);
  }
}

void validate_outcomes(StructuredSummary& s, std::string_view transcript) {
  std::vector<std::string> decisions;
  for (std::string& decision : s.decisions) {
    const std::optional<std::string_view> cited = single_cited_line(decision, transcript);
    if (cited && is_tentative(*cited)) {
      s.open_questions.push_back(std::move(decision));
    } else {
      decisions.push_back(std::move(decision));
    }
  }
  s.decisions = std::move(decisions);
  for (std::vector<std::string>* list : {&s.action_items, &s.commitments, &s.decisions}) {
    for (std::string& item : *list) {
      const note::provenance::SplitLine split = note::provenance::split_markers(item);
      if (split.note || outcome_anchor_supported(item, transcript)) continue;
      std::string replacement = split.text;
      if (replacement.starts_with('@')) {
        const std::size_t colon = replacement.find(':');
        if (colon != std::string::npos && colon + 1 < replacement.size())
          replacement = std::string(base::text::trim_white_space(std::string_view(replacement).substr(colon + 1)));
      }
      item = std::move(replacement);
    }
  }
}

std::string_view unverified_figure_label(std::optional<std::string_view> language) {
  if (language) {
    std::string subtag = base::text::ascii_lower(language->substr(0, language->find_first_of("-_")));
    if (subtag == "es") return "cifra sin verificar";
    if (subtag == "pt") return "n\u00famero n\u00e3o verificado";
    if (subtag == "fr") return "chiffre non v\u00e9rifi\u00e9";
    if (subtag == "it") return "cifra non verificata";
    if (subtag == "de") return "Zahl nicht \u00fcberpr\u00fcft";
  }
  return "unverified figure";
}

void flag_unverified_figures(StructuredSummary& s, std::string_view transcript, std::optional<std::string_view> notes,
                             std::optional<std::string_view> language) {
  const FigureIndex index = build_figure_index(transcript, notes);
  const Figures figures(index);
  const std::string_view label = unverified_figure_label(language);
  const auto mark = [&](std::string& line) { line = note::provenance::mark_unverified_figure(line, figures, label); };
  if (!s.key_point_topics.empty()) {
    for (auto& topic : s.key_point_topics) {
      for (auto& bullet : topic.bullets) {
        mark(bullet.text);
        std::ranges::for_each(bullet.sub_items, mark);
      }
    }
  } else {
    std::ranges::for_each(s.key_points, mark);
  }
  for (std::vector<std::string>* list : {&s.decisions, &s.action_items, &s.open_questions, &s.commitments})
    std::ranges::for_each(*list, mark);
}

StructuredSummary tidy_summary(StructuredSummary summary, std::string_view transcript,
                               std::optional<std::string_view> notes, std::optional<std::string_view> language) {
  drop_exact_repeats(summary);
  validate_outcomes(summary, transcript);
  flag_unverified_figures(summary, transcript, notes, language);
  if (!summary.key_point_topics.empty()) summary.key_points = note::flatten_key_points(summary.key_point_topics);
  return summary;
}

}  // namespace orvane::notes::notes_tidy
