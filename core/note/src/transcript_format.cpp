// Live transcript lines: the non-speech test, the one written form of a line and the
// formatter that drops consecutive repeats. Recognisers wrap sounds in brackets,
// parentheses or asterisks and repeat themselves across utterances; neither should
// reach a note.
#include "orvane/note/transcript_format.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <vector>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/whisper_guard/segments.hpp"

namespace orvane::note::transcript_format {

namespace {

// Beyond this an inner text is a sentence, whatever its words.
constexpr std::size_t max_annotation_bytes = 48;
constexpr std::size_t max_annotation_words = 6;

bool is_music_note(char32_t cp) { return cp >= 0x2669 && cp <= 0x266C; }

bool is_alphanumeric(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const std::int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

char32_t first_scalar(std::string_view s) { return base::text::decode(s, 0).value; }

char32_t last_scalar(std::string_view s) {
  std::size_t at = s.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return base::text::decode(s, at).value;
}

template <class Pred>
bool all_scalars(std::string_view s, Pred pred) {
  for (std::size_t at = 0; at < s.size();) {
    const base::text::Scalar scalar = base::text::decode(s, at);
    if (!pred(scalar.value)) return false;
    at += scalar.size;
  }
  return true;
}

bool in(std::string_view word, const auto& list) { return std::ranges::find(list, word) != list.end(); }

bool wrapped(std::string_view s) {
  if (s.size() < 2) return false;
  const char open = s.front();
  const char close = s.back();
  return (open == '[' && close == ']') || (open == '*' && close == '*') || (open == '(' && close == ')');
}

// A piece without its leading and trailing characters that are neither alphanumeric
// nor "_", lowercased.
std::string annotation_word(std::string_view piece) {
  const auto keep = [](char32_t cp) { return cp == U'_' || is_alphanumeric(cp); };
  std::size_t begin = 0;
  std::size_t end = 0;
  for (std::size_t at = 0; at < piece.size();) {
    const base::text::Scalar scalar = base::text::decode(piece, at);
    if (keep(scalar.value)) {
      if (end == 0) begin = at;
      end = at + scalar.size;
    }
    at += scalar.size;
  }
  return end == 0 ? std::string() : base::text::to_lower(piece.substr(begin, end - begin));
}

bool cue_words_only(std::string_view inner) {
  std::vector<std::string> words;
  for (std::string_view piece : base::text::split_white_space(inner)) {
    std::string word = annotation_word(piece);
    if (!word.empty()) words.push_back(std::move(word));
  }
  if (words.empty() || inner.size() > max_annotation_bytes || words.size() > max_annotation_words) return false;
  if (std::ranges::none_of(words, [](const std::string& w) { return in(w, NON_SPEECH_CUE_WORDS); })) return false;
  return std::ranges::all_of(
      words, [](const std::string& w) { return in(w, NON_SPEECH_CUE_WORDS) || in(w, NON_SPEECH_QUALIFIER_WORDS); });
}

std::string join_words(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string_view trim_start(std::string_view s) { return base::text::trim_start_white_space(s); }

// One leading dialogue dash, as recognisers mark a change of speaker.
std::string_view without_dash(std::string_view s) {
  for (std::string_view dash : {"- ", "\u2013 ", "\u2014 ", "-- "}) {
    if (s.starts_with(dash)) return trim_start(s.substr(dash.size()));
  }
  return s;
}

// The dictation cleanup's spacing rule, which is all a joined line still needs: no
// blank before clause punctuation, none at either end.
std::string tidy_spacing(std::string_view line) {
  std::string out;
  for (char c : line) {
    if (std::string_view("!,.:;?").find(c) != std::string_view::npos) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
    } else if (c == ' ' && (out.empty() || out.back() == ' ')) {
      continue;
    }
    out += c;
  }
  return std::string(base::text::trim_white_space(out));
}

std::string comparison_key(std::string_view line) {
  std::string kept;
  for (std::size_t at = 0; at < line.size();) {
    const base::text::Scalar scalar = base::text::decode(line, at);
    if (is_alphanumeric(scalar.value) || base::text::is_white_space(scalar.value)) kept.append(line.substr(at, scalar.size));
    at += scalar.size;
  }
  const std::string lower = base::text::to_lower(kept);
  return join_words(base::text::split_white_space(lower));
}

}  // namespace

bool is_non_speech_annotation(std::string_view raw) {
  const std::string valid = base::text::to_valid_utf8(raw);
  std::string_view s = base::text::trim_white_space(valid);
  if (s.empty() || is_music_note(first_scalar(s))) return true;
  if (all_scalars(s, [](char32_t cp) {
        return base::text::is_white_space(cp) || is_music_note(cp) || cp == U'*' || cp == U'-' || cp == U'.';
      }))
    return true;
  if (s.ends_with('.')) s.remove_suffix(1);
  if (!wrapped(s)) return false;
  const std::string_view inner = s.substr(1, s.size() - 2);
  if (whisper_guard::segments::is_noise_marker("[" + std::string(inner) + "]")) return true;
  return cue_words_only(inner);
}

std::optional<std::string> format_live_line(std::string_view raw) {
  if (is_non_speech_annotation(raw)) return std::nullopt;
  const std::string valid = base::text::to_valid_utf8(raw);
  const std::string joined = join_words(base::text::split_white_space(without_dash(trim_start(valid))));
  if (joined.empty() || is_non_speech_annotation(joined)) return std::nullopt;
  std::string line = tidy_spacing(joined);
  if (line.empty()) return std::nullopt;
  if (is_alphanumeric(last_scalar(line))) line += '.';
  return line;
}

std::optional<std::string> LineFormatter::format(std::string_view raw) {
  std::optional<std::string> line = format_live_line(raw);
  if (!line) return std::nullopt;
  std::string key = comparison_key(*line);
  if (!key.empty() && key == last_key_) return std::nullopt;
  last_key_ = std::move(key);
  return line;
}

}  // namespace orvane::note::transcript_format
