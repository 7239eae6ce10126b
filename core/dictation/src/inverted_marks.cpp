#include "orvane/dictation/inverted_marks.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "chars.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/dictation/spanish.hpp"

namespace orvane::dictation::dictation_es {
namespace {

bool is_closing(char32_t c) { return c == U'"' || c == U')' || c == U'\u00bb' || c == U'\u201d'; }
bool is_opening(char32_t c) { return c == U'"' || c == U'(' || c == U'\u00ab' || c == U'\u201c'; }
bool is_end_mark(char32_t c) { return c == U'!' || c == U'.' || c == U'?'; }

bool is_tag(std::u32string_view tail) {
  const std::string tag = chars::lower(base::text::trim_white_space(chars::to_utf8(tail)));
  constexpr std::string_view tags[] = {"no",    "ok",     "eh",        "sí",         "okay", "dale",
                                       "vale",  "verdad", "cierto",    "te parece",  "les parece",
                                       "no es cierto"};
  return std::ranges::find(tags, tag) != std::end(tags);
}

// A word lower-cased without the non-letters at its ends ("¿Dónde," gives "dónde").
std::string bare_word(std::u32string_view word) {
  std::size_t from = 0;
  std::size_t to = word.size();
  while (from < to && !chars::is_letter(word[from])) ++from;
  while (to > from && !chars::is_letter(word[to - 1])) --to;
  return chars::lower(chars::to_utf8(word.substr(from, to - from)));
}

bool opens_question(const std::vector<std::u32string_view>& words) {
  const std::string w1 = bare_word(words[0]);
  const std::string w2 = bare_word(words[1]);
  if (w1 == "por" || w1 == "para") return w2 == "qué";
  if (w1 == "quién" && w2 == "sabe") return false;
  constexpr std::string_view openers[] = {"dónde",   "adónde",  "cuál",    "cuáles", "cuándo", "cuánto",
                                          "cuánta",  "cuántos", "cuántas", "quién",  "quiénes"};
  return std::ranges::find(openers, w1) != std::end(openers);
}

std::vector<std::u32string_view> words_of(std::u32string_view body) {
  std::vector<std::u32string_view> words;
  std::size_t at = 0;
  while (at < body.size()) {
    while (at < body.size() && chars::is_white_space(body[at])) ++at;
    const std::size_t from = at;
    while (at < body.size() && !chars::is_white_space(body[at])) ++at;
    if (at > from) words.push_back(body.substr(from, at - from));
  }
  return words;
}

// Sentence spans as [begin, end) character positions; line feeds belong to none.
std::vector<std::pair<std::size_t, std::size_t>> sentence_spans(std::u32string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'\n') {
      spans.emplace_back(begin, i);
      begin = i + 1;
    } else if (is_end_mark(text[i]) &&
               (i + 1 == text.size() || chars::is_white_space(text[i + 1]) || is_closing(text[i + 1]))) {
      // "3.5" does not end a sentence; "?»" ends it with the closing mark.
      std::size_t end = i + 1;
      while (end < text.size() && is_closing(text[end])) ++end;
      spans.emplace_back(begin, end);
      begin = end;
      i = end - 1;
    }
  }
  spans.emplace_back(begin, text.size());
  return spans;
}

}  // namespace

std::string add_inverted_marks(std::string_view input) {
  const std::u32string text = chars::to_u32(input);
  const std::u32string_view all(text);
  const auto spans = sentence_spans(all);
  std::vector<std::pair<std::size_t, char32_t>> marks;
  bool append_question = false;
  for (std::size_t n = 0; n < spans.size(); ++n) {
    auto [begin, end] = spans[n];
    while (end > begin && is_closing(text[end - 1])) --end;
    while (end > begin && chars::is_white_space(text[end - 1])) --end;
    const std::u32string_view body = all.substr(begin, end - begin);
    std::size_t t = begin;
    while (t < end && chars::is_white_space(text[t])) ++t;
    while (t < end && is_opening(text[t])) ++t;
    if (body.empty()) continue;
    const char32_t last = body.back();
    if (last == U'?' && body.find(U'\u00bf') == std::u32string_view::npos) {
      // Only the nearest comma can introduce a tag: "vienes, amigo, mañana?" is no tag question.
      const std::size_t comma = body.rfind(U',', body.size() - 1);
      std::size_t at = 0;
      if (comma != std::u32string_view::npos && begin + comma > t &&
          is_tag(body.substr(comma + 1, body.size() - 1 - comma - 1))) {
        at = begin + comma + 1;
        while (at < end && chars::is_white_space(text[at])) ++at;
      } else {
        at = question_start_after_interjection(all, t);
      }
      marks.emplace_back(at, U'\u00bf');
    } else if (last == U'!' && body.find(U'\u00a1') == std::u32string_view::npos) {
      marks.emplace_back(question_start_after_interjection(all, t), U'\u00a1');
    } else if (n + 1 == spans.size() && last != U':' && last != U';' && !is_end_mark(last) &&
               body.find(U'\u00bf') == std::u32string_view::npos) {
      const auto words = words_of(body);
      if (words.size() >= 2 && words.size() <= 25 && opens_question(words)) {
        marks.emplace_back(t, U'\u00bf');
        append_question = true;
      }
    }
  }
  std::ranges::stable_sort(marks, {}, &std::pair<std::size_t, char32_t>::first);
  std::u32string out;
  out.reserve(text.size() + marks.size() + 1);
  std::size_t next = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    while (next < marks.size() && marks[next].first == i) out.push_back(marks[next++].second);
    if (i < text.size()) out.push_back(text[i]);
  }
  if (append_question) {
    std::size_t at = out.size();
    while (at > 0 && chars::is_white_space(out[at - 1])) --at;
    out.insert(at, 1, U'?');
  }
  return chars::to_utf8(out);
}

}  // namespace orvane::dictation::dictation_es
