#include "orvane/base/text/trim.hpp"
#include "orvane/dictation/cursor_shaping.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "chars.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/edit_distance.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::dictation::dictation_experience {
namespace {

using dictation_context::CursorContext;

constexpr std::size_t casual_limit = 200;
constexpr std::size_t context_part_limit = 256;
constexpr std::size_t correction_text_limit = 8192;
constexpr std::size_t correction_word_limit = 80;

constexpr std::array<std::string_view, 53> sentence_starters = {
    "A",      "An",      "The",      "This",   "That",   "These",   "Those",  "Can",       "Could",
    "Would",  "Please",  "Do",       "Does",   "Did",    "Send",    "Make",   "Keep",      "Add",
    "Remove", "Let",     "We",       "You",    "It",     "They",    "El",     "La",        "Los",
    "Las",    "Un",      "Una",      "Esto",   "Ese",    "Esa",     "Podés",  "Podemos",   "Quiero",
    "Necesito", "Mandá", "Mandalo",  "Revisá", "Revisalo", "Revisarlo", "Hacé", "Hacelo",  "Decime",
    "Agregá", "Quitá",   "Tenemos",  "Vamos",  "Sí",     "No",      "Ágil",   "Útil"};

bool is_space(char32_t c) { return chars::is_white_space(c); }
bool is_alnum(char32_t c) { return chars::is_alphanumeric(c); }
bool is_one_of_words(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

bool ends_with_single_period(std::u32string_view s) { return s.ends_with(U'.') && !s.ends_with(U".."); }

bool is_space_or_tab(char32_t c) { return c == U' ' || c == U'\t'; }

// "Sounds good." loses its period in a casual reply; a text of several sentences keeps it.
void drop_casual_period(std::u32string& text) {
  if (text.size() > casual_limit || !ends_with_single_period(text)) return;
  const std::u32string_view body = std::u32string_view(text).substr(0, text.size() - 1);
  if (body.find_first_of(U".!?\n") == std::u32string_view::npos) text.pop_back();
}

// The first word of `text` without the marks around it.
std::u32string_view first_word(std::u32string_view text) {
  std::size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !is_space(text[end])) ++end;
  std::u32string_view word = text.substr(start, end - start);
  while (!word.empty() && !is_alnum(word.front())) word.remove_prefix(1);
  while (!word.empty() && !is_alnum(word.back())) word.remove_suffix(1);
  return word;
}

// A spelling of the user's ("The Hague") keeps its capital mid-sentence.
bool is_protected(std::string_view word, const Dictionary& dictionary) {
  for (const auto& entry : dictionary) {
    const std::string spelling = base::text::to_valid_utf8(entry.second);
    const auto words = base::text::split_white_space(spelling);
    if (!words.empty() && base::text::equals_ignore_ascii_case(words.front(), word)) return true;
  }
  return false;
}

bool is_mid_sentence(std::u32string_view before) {
  const std::u32string_view trimmed = base::text::trim_end_if(before, is_space);
  if (trimmed.empty() || is_one_of_words(trimmed.back(), U"!.:?")) return false;
  return !base::text::trim_end_if(before, is_space_or_tab).ends_with(U'\n');
}

void shape_for_context(std::u32string& text, const CursorContext& context, const Dictionary& dictionary) {
  const std::u32string before = chars::to_u32(context.before);
  const std::u32string after = chars::to_u32(context.after);

  const std::string word = chars::to_utf8(first_word(text));
  const bool starter = std::ranges::find(sentence_starters, word) != sentence_starters.end();
  if (starter && is_mid_sentence(before) && !is_protected(word, dictionary) && !text.empty() &&
      chars::is_uppercase(text.front())) {
    text.replace(0, 1, chars::lower(text.front()));
  }

  std::u32string_view after_words = after;
  while (!after_words.empty() && is_space(after_words.front())) after_words.remove_prefix(1);
  if (!after_words.empty() && is_alnum(after_words.front()) && ends_with_single_period(text)) text.pop_back();

  if (!after.empty() && !text.empty() && text.back() == after.front() && is_one_of_words(text.back(), U"!,.:;?"))
    text.pop_back();
  if (text.empty()) return;

  if (!before.empty() && !is_space(before.back()) && !is_one_of_words(before.back(), U"([{\u201c") && !is_space(text.front()) &&
      !is_one_of_words(text.front(), U"!),.:;?]"))
    text.insert(text.begin(), U' ');
  if (!after.empty() && is_alnum(after.front()) && !is_space(text.back())) text.push_back(U' ');
}

// ---- Corrections ---------------------------------------------------------------------

using Words = std::vector<std::string_view>;

std::string_view trim_quotes_and_marks(std::string_view word) {
  constexpr std::u32string_view marks = U"!\",.:;?\u201c\u201d";
  return base::text::trim_scalars(word, [marks](const base::text::Scalar& c) {
    return c.valid && marks.find(c.value) != std::u32string_view::npos;
  });
}

bool is_word_of_letters(std::u32string_view word) {
  return std::ranges::all_of(word, [](char32_t c) { return c == U'-' || chars::is_letter(c); });
}

bool is_instruction_word(std::string_view lowered) {
  constexpr std::array<std::string_view, 11> words = {"no",    "do",    "not",    "yes",   "dont",  "send",
                                                      "keep",  "never", "don't",  "delete", "remove"};
  return std::ranges::find(words, lowered) != words.end();
}

std::optional<CorrectionCandidate> candidate_for_pair(std::string_view inserted_word, std::string_view now_word) {
  const std::string_view inserted = trim_quotes_and_marks(inserted_word);
  const std::string_view corrected = trim_quotes_and_marks(now_word);
  if (inserted.empty() || corrected.empty() || inserted == corrected) return std::nullopt;
  if (inserted.size() > correction_word_limit || corrected.size() > correction_word_limit) return std::nullopt;
  if (!is_word_of_letters(chars::to_u32(inserted)) || !is_word_of_letters(chars::to_u32(corrected))) return std::nullopt;
  const std::string a = base::text::to_lower(inserted);
  const std::string b = base::text::to_lower(corrected);
  if (is_instruction_word(a) || is_instruction_word(b)) return std::nullopt;
  const std::u32string a32 = chars::to_u32(a);
  const std::u32string b32 = chars::to_u32(b);
  const std::size_t d = base::text::edit_distance(a32, b32);
  const std::size_t longer = std::max(a32.size(), b32.size());
  if (d > 2 || (d > 0 && longer < 3 * d)) return std::nullopt;
  return CorrectionCandidate{std::string(inserted), std::string(corrected)};
}

// The candidate of two word lists of equal length: exactly one position differs.
std::optional<CorrectionCandidate> candidate_for_words(std::span<const std::string_view> inserted,
                                                       std::span<const std::string_view> now) {
  if (inserted.size() != now.size()) return std::nullopt;
  std::optional<std::size_t> differing;
  for (std::size_t i = 0; i < inserted.size(); ++i) {
    if (inserted[i] == now[i]) continue;
    if (differing) return std::nullopt;
    differing = i;
  }
  if (!differing) return std::nullopt;
  return candidate_for_pair(inserted[*differing], now[*differing]);
}

std::size_t joined_size(std::span<const std::string_view> words) {
  std::size_t size = words.empty() ? 0 : words.size() - 1;
  for (const std::string_view w : words) size += w.size();
  return size;
}

}  // namespace

std::string format_for_cursor(std::string_view text, const std::optional<CursorContext>& context,
                              std::string_view style, DictationTargetKind kind, const Dictionary& dictionary) {
  if (kind == DictationTargetKind::terminal_code || style == "literal") return std::string(text);
  std::u32string working = chars::to_u32(text);
  if (style == "casual") drop_casual_period(working);
  if (context && base::text::count_chars(base::text::to_valid_utf8(context->before)) <= context_part_limit &&
      base::text::count_chars(base::text::to_valid_utf8(context->selected)) <= context_part_limit &&
      base::text::count_chars(base::text::to_valid_utf8(context->after)) <= context_part_limit) {
    shape_for_context(working, *context, dictionary);
  }
  return chars::to_utf8(working);
}

std::string separate_prose_gesture(std::string_view text, std::string_view style, DictationTargetKind kind,
                                   bool caret_at_end) {
  std::string out(text);
  const bool prose = style == "casual" || style == "natural";
  if (caret_at_end && !out.empty() && kind != DictationTargetKind::terminal_code && prose) {
    const std::u32string chars32 = chars::to_u32(out);
    if (!is_space(chars32.back())) out.push_back(' ');
  }
  return out;
}

std::optional<CorrectionCandidate> correction_candidate(std::string_view inserted, std::string_view now) {
  if (inserted.size() > correction_text_limit || now.size() > correction_text_limit) return std::nullopt;
  const std::string a = base::text::to_valid_utf8(inserted);
  const std::string b = base::text::to_valid_utf8(now);
  return candidate_for_words(base::text::split_white_space(a), base::text::split_white_space(b));
}

std::optional<CorrectionCandidate> field_correction_candidate(std::string_view inserted, std::string_view field_text,
                                                              bool inserted_verified, bool context_allowed,
                                                              bool secure_field) {
  if (!inserted_verified || !context_allowed || secure_field) return std::nullopt;
  const std::string inserted_text = base::text::to_valid_utf8(inserted);
  const std::string field = base::text::to_valid_utf8(field_text);
  const Words words = base::text::split_white_space(inserted_text);
  const Words field_words = base::text::split_white_space(field);
  const std::size_t n = words.size();

  if (n > 0 && std::ranges::search(field_words, words).begin() != field_words.end()) return std::nullopt;
  if (auto whole = correction_candidate(inserted, field_text)) return whole;
  if (n == 0 || field_words.size() < n || inserted.size() > correction_text_limit) return std::nullopt;

  std::optional<CorrectionCandidate> found;
  const std::span<const std::string_view> all = field_words;
  for (std::size_t start = 0; start + n <= all.size(); ++start) {
    const auto window = all.subspan(start, n);
    if (joined_size(window) > correction_text_limit) continue;
    if (auto candidate = candidate_for_words(words, window)) {
      if (found) return std::nullopt;  // two places could be the correction
      found = std::move(candidate);
    }
  }
  return found;
}

}  // namespace orvane::dictation::dictation_experience
