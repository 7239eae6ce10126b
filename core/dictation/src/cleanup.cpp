#include "orvane/base/text/trim.hpp"
#include "orvane/dictation/cleanup.hpp"

#include <algorithm>
#include <vector>

#include "chars.hpp"
#include "orvane/dictation/disfluency.hpp"
#include "orvane/dictation/inverted_marks.hpp"
#include "orvane/dictation/spanish.hpp"

namespace orvane::dictation::dictation_cleanup {

namespace {

using Words = std::vector<std::string_view>;

const Words command_words = {"cd",   "rg",   "ls",   "cp",   "mv",    "git",    "pwd",
                             "ssh",  "scp",  "npm",  "set",  "curl",  "pnpm",   "yarn",
                             "node", "cargo", "python", "export", "python3"};

constexpr std::u32string_view clause_punctuation = U"!,.:;?";

bool is_clause_punctuation(char32_t c) { return clause_punctuation.find(c) != std::u32string_view::npos; }

std::u32string trim(std::u32string_view s) { return std::u32string(base::text::trim_if(s, chars::is_white_space)); }

// The first white-space separated token of the line, its start trimmed.
std::u32string first_token(std::string_view line) {
  const std::u32string chars = chars::to_u32(line);
  std::size_t begin = 0;
  while (begin < chars.size() && chars::is_white_space(chars[begin])) ++begin;
  std::size_t end = begin;
  while (end < chars.size() && !chars::is_white_space(chars[end])) ++end;
  return chars.substr(begin, end - begin);
}

// Single spaces between words, none at line ends, at most one blank line in a row.
std::u32string normalise_white_space(std::u32string_view text) {
  const std::u32string trimmed = trim(text);
  std::u32string out;
  bool pending_space = false;
  int line_feeds = 0;
  for (const char32_t c : trimmed) {
    if (c == U'\n') {
      if (line_feeds < 2) out.push_back(c);
      pending_space = false;
      ++line_feeds;
    } else if (chars::is_white_space(c)) {
      if (!out.empty() && line_feeds == 0) pending_space = true;
    } else {
      if (pending_space) out.push_back(U' ');
      out.push_back(c);
      pending_space = false;
      line_feeds = 0;
    }
  }
  return out;
}

// No space before clause punctuation; none is added after it.
std::u32string space_punctuation(std::u32string_view line) {
  std::u32string out;
  for (const char32_t c : line) {
    if (is_clause_punctuation(c)) {
      while (!out.empty() && out.back() == U' ') out.pop_back();
      out.push_back(c);
    } else if (c == U' ') {
      if (!out.empty() && out.back() != U' ') out.push_back(c);
    } else {
      out.push_back(c);
    }
  }
  return trim(out);
}

const Words filler_words = {"um",  "uh",  "erm", "uhm",  "umm",  "uhh",  "hmm",
                            "mmm", "ehh", "ehm", "uhhh", "hmmm", "mmmm", "ehhh"};

const std::pair<std::string_view, std::string_view> spoken_marks[] = {
    {"new paragraph", "\n\n"}, {"new line", "\n"},  {"exclamation point", "!"}, {"exclamation mark", "!"},
    {"question mark", "?"},    {"full stop", "."}, {"semicolon", ";"},           {"period", "."},
    {"comma", ","},            {"colon", ":"}};

const Words sound_annotations = {
    "tos",          "sigh",          "tose",           "risa",           "ríe",
    "cough",        "sighs",         "laugh",          "risas",          "coughs",
    "sneeze",       "laughs",        "riendo",         "sneezes",        "sighing",
    "inhales",      "exhales",       "silence",        "suspiro",        "suspira",
    "respira",      "coughing",      "sneezing",       "laughing",       "laughter",
    "breathes",     "tosiendo",      "silencio",       "breathing",      "carraspea",
    "carraspeo",    "estornudo",     "estornuda",      "suspirando",     "carraspeando",
    "estornudando", "respiración",   "clears throat",  "ruido de fondo", "clearing throat",
    "throat clearing", "throat-clearing", "background noise", "aclara la garganta",
    "se aclara la garganta", "aclarándose la garganta"};

bool is_apostrophe_or_alnum(char32_t c) { return c == U'\'' || chars::is_alphanumeric(c); }

constexpr std::u32string_view start_marks = U"\"'()[]{}‘’“”¿¡«»";
constexpr std::u32string_view closing_marks = U"\"')]}»’”";

bool is_closing_mark(char32_t c) { return closing_marks.find(c) != std::u32string_view::npos; }

// Each line of `text` through `change`, joined again with line feeds.
template <typename Change>
std::string per_line(std::string_view text, Change change) {
  std::vector<std::string> out;
  for (const std::string_view line : chars::lines(text)) out.push_back(change(line));
  return chars::join(out, "\n");
}

std::string drop_fillers(std::string_view line) {
  std::vector<std::string> kept;
  for (const std::string_view token : chars::space_tokens(line))
    if (!is_filler_word(token)) kept.emplace_back(token);
  return chars::join(kept, " ");
}

// "...." becomes "...", "!!" becomes "!"; mixed runs ("?!") stay.
std::u32string collapse_repeated_marks(std::u32string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = i;
    while (j < text.size() && text[j] == text[i]) ++j;
    const std::size_t run = j - i;
    if (run >= 2 && is_clause_punctuation(text[i]))
      out.append(text[i] == U'.' && run >= 3 ? 3 : 1, text[i]);
    else
      out.append(text.substr(i, run));
    i = j;
  }
  return out;
}

std::u32string cap_line_feeds(std::u32string_view text) {
  std::u32string out;
  std::size_t run = 0;
  for (const char32_t c : text) {
    run = c == U'\n' ? run + 1 : 0;
    if (run <= 2) out.push_back(c);
  }
  return out;
}

bool ascii_equal_lower(std::u32string_view run, std::string_view word) {
  if (run.size() != word.size()) return false;
  for (std::size_t i = 0; i < run.size(); ++i) {
    char32_t c = run[i];
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    if (c != static_cast<unsigned char>(word[i])) return false;
  }
  return true;
}

// "i", "i'm", "i'd", "i's", "i'll", "i've", "i're" get their capital.
std::u32string capitalize_pronoun(std::u32string text) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != U'i' || (k > 0 && is_apostrophe_or_alnum(text[k - 1]))) continue;
    bool pronoun = k + 1 == text.size() || !is_apostrophe_or_alnum(text[k + 1]);
    if (!pronoun && text[k + 1] == U'\'') {
      std::size_t end = k + 2;
      while (end < text.size() && chars::is_letter(text[end])) ++end;
      const std::u32string_view run = std::u32string_view(text).substr(k + 2, end - k - 2);
      const bool contraction = ascii_equal_lower(run, "m") || ascii_equal_lower(run, "d") ||
                               ascii_equal_lower(run, "s") || ascii_equal_lower(run, "ll") ||
                               ascii_equal_lower(run, "ve") || ascii_equal_lower(run, "re");
      pronoun = contraction && (end == text.size() || !is_apostrophe_or_alnum(text[end]));
    }
    if (pronoun) text[k] = U'I';
  }
  return text;
}

}  // namespace

std::string tidy_spacing(std::string_view text) {
  const std::u32string normalised = normalise_white_space(chars::to_u32(text));
  std::u32string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = normalised.find(U'\n', at);
    const std::u32string_view line = std::u32string_view(normalised).substr(at, end == std::u32string::npos ? std::u32string::npos : end - at);
    out += space_punctuation(line);
    if (end == std::u32string::npos) break;
    out.push_back(U'\n');
    at = end + 1;
  }
  return chars::to_utf8(out);
}

bool looks_like_shell_command(std::string_view line) {
  std::u32string token = first_token(line);
  const std::size_t prompt = token.find_first_not_of(U"#$>");
  token.erase(0, prompt == std::u32string::npos ? token.size() : prompt);
  const std::string word = chars::to_utf8(token);
  return std::find(command_words.begin(), command_words.end(), word) != command_words.end();
}

bool looks_like_code(std::string_view line) {
  if (looks_like_shell_command(line)) return true;
  const std::u32string token = first_token(line);
  if (token.find(U"--") != std::u32string::npos || token.find(U"://") != std::u32string::npos) return true;
  if (token.find_first_of(U"/\\_.") != std::u32string::npos) return true;
  // iPhone, eBay, getValue.
  return std::any_of(token.begin() + std::min<std::size_t>(1, token.size()), token.end(),
                     [](char32_t c) { return chars::is_uppercase(c); });
}

bool is_filler_word(std::string_view word) {
  std::string lower(word);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.ends_with(',')) lower.pop_back();
  return std::find(filler_words.begin(), filler_words.end(), lower) != filler_words.end();
}

std::string replace_phrase(std::string_view text, std::string_view spoken, std::string_view written) {
  const std::u32string phrase = chars::to_u32(chars::lower(spoken));
  if (phrase.empty()) return std::string(text);
  const std::u32string source = chars::to_u32(text);
  std::string out;
  for (std::size_t start = 0; start < source.size();) {
    std::size_t p = 0;
    std::size_t at = start;
    bool mismatch = false;
    while (p < phrase.size() && at < source.size() && !mismatch) {
      const std::u32string mapped = chars::lower(source[at]);
      if (p + mapped.size() > phrase.size() || phrase.compare(p, mapped.size(), mapped) != 0) mismatch = true;
      p += mapped.size();
      ++at;
    }
    const bool match = !mismatch && p == phrase.size() && (start == 0 || !is_apostrophe_or_alnum(source[start - 1])) &&
                       (at == source.size() || !is_apostrophe_or_alnum(source[at]));
    if (match) {
      out.append(written);
      start = at;
    } else {
      out.append(chars::to_utf8(std::u32string_view(source).substr(start, 1)));
      ++start;
    }
  }
  return out;
}

std::string strip_sound_annotations(std::string_view text) {
  const std::u32string source = chars::to_u32(text);
  std::u32string out;
  bool removed = false;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = source.find_first_of(U"([", at);
    if (open == std::u32string::npos) {
      out.append(source, at);
      break;
    }
    out.append(source, at, open - at);
    const std::size_t close = source.find(source[open] == U'(' ? U')' : U']', open + 1);
    if (close == std::u32string::npos) {
      out.append(source, open);
      break;
    }
    std::vector<std::string> words;
    std::u32string word;
    for (std::size_t i = open + 1; i <= close; ++i) {
      if (i < close && !chars::is_white_space(source[i])) {
        word.push_back(source[i]);
      } else if (!word.empty()) {
        words.push_back(chars::to_utf8(word));
        word.clear();
      }
    }
    const std::string content = chars::lower(chars::join(words, " "));
    at = close + 1;
    if (std::find(sound_annotations.begin(), sound_annotations.end(), content) == sound_annotations.end()) {
      out.append(source, open, close + 1 - open);
      continue;
    }
    removed = true;
    if (!out.empty() && !chars::is_white_space(out.back())) {
      if (at < source.size() && !chars::is_white_space(source[at]) &&
          std::u32string_view(U"!),.:;?]}").find(source[at]) == std::u32string_view::npos)
        out.push_back(U' ');
    } else {
      while (at < source.size() && (source[at] == U' ' || source[at] == U'\t')) ++at;
      if (!out.empty() && at < source.size() && is_clause_punctuation(source[at]))
        while (!out.empty() && (out.back() == U' ' || out.back() == U'\t')) out.pop_back();
    }
  }
  if (!removed) return chars::to_utf8(out);
  const std::u32string trimmed = trim(out);
  const bool only_marks = std::all_of(trimmed.begin(), trimmed.end(), [](char32_t c) {
    return chars::is_white_space(c) || std::u32string_view(U"!,-.:;?…").find(c) != std::u32string_view::npos;
  });
  return only_marks ? std::string() : chars::to_utf8(trimmed);
}

std::string capitalize_sentences(std::string_view text) {
  const std::u32string source = chars::to_u32(text);
  std::u32string out;
  bool at_start = true;
  bool end_pending = false;
  for (std::size_t i = 0; i < source.size();) {
    const char32_t c = source[i];
    if (at_start) {
      if (chars::is_white_space(c) || start_marks.find(c) != std::u32string_view::npos) {
        out.push_back(c);
        ++i;
      } else if (chars::is_letter(c)) {
        std::size_t end = i;
        while (end < source.size() && is_apostrophe_or_alnum(source[end])) ++end;
        const std::u32string_view word = std::u32string_view(source).substr(i, end - i);
        if (std::any_of(word.begin(), word.end(), [](char32_t w) { return chars::is_uppercase(w); })) {
          out.append(word);
        } else {
          out.append(chars::upper(word.front()));
          out.append(word.substr(1));
        }
        i = end;
        at_start = false;
      } else {
        out.push_back(c);
        ++i;
        at_start = false;
      }
      continue;
    }
    out.push_back(c);
    ++i;
    if (c == U'\n') {
      at_start = true;
      end_pending = false;
      continue;
    }
    if (end_pending) {
      if (chars::is_white_space(c)) {
        at_start = true;
        end_pending = false;
        continue;
      }
      if (is_closing_mark(c)) continue;
      end_pending = false;
    }
    if (c == U'!' || c == U'?' || c == U'.') {
      const std::size_t k = i - 1;
      const bool followed = i == source.size() || chars::is_white_space(source[i]) || is_closing_mark(source[i]);
      // An initial or abbreviation ("J. smith", "e.g. this") ends no sentence.
      const bool after_single_letter = c == U'.' && k > 0 && chars::is_letter(source[k - 1]) &&
                                       (k == 1 || !is_apostrophe_or_alnum(source[k - 2]));
      if (followed && !after_single_letter) end_pending = true;
    }
  }
  return chars::to_utf8(out);
}

std::string remove_disfluencies_by_line(std::string_view text, const CleanupOptions& options) {
  if (options.engine.kind != CleanupEngine::Rules || !options.remove_fillers ||
      options.target_kind == DictationTargetKind::terminal_code)
    return std::string(text);
  return per_line(text, [&](std::string_view line) {
    if (looks_like_code(line)) return std::string(line);
    const bool spanish = options.spanish_repairs && dictation_es::is_spanish(options.language, line);
    const std::string result = dictation_disfluency::remove_disfluencies(line, spanish);
    return result == line ? std::string(line) : capitalize_sentences(result);
  });
}

std::string clean(std::string_view text, const CleanupOptions& options, bool with_disfluency_removal) {
  if (options.engine.kind == CleanupEngine::Off || options.target_kind == DictationTargetKind::terminal_code)
    return chars::to_utf8(trim(chars::to_u32(text)));
  std::string current = chars::to_utf8(normalise_white_space(chars::to_u32(text)));
  for (const auto& [spoken, written] : options.replacements) current = replace_phrase(current, spoken, written);
  const bool spanish = dictation_es::is_spanish(options.language, current);
  if (options.remove_fillers) {
    current = per_line(current, drop_fillers);
    if (spanish) current = per_line(current, dictation_es::remove_spanish_fillers);
    current = per_line(current, [&](std::string_view line) { return dictation_es::collapse_repeated_words(line, spanish); });
    if (with_disfluency_removal) current = remove_disfluencies_by_line(current, options);
  }
  if (options.spoken_punctuation) {
    if (spanish) current = per_line(current, dictation_es::spanish_spoken_punctuation);
    for (const auto& [spoken, written] : spoken_marks) current = replace_phrase(current, spoken, written);
  }
  current = per_line(current, [](std::string_view line) { return chars::to_utf8(space_punctuation(chars::to_u32(line))); });
  std::u32string chars = chars::to_u32(current);
  if (options.spoken_punctuation) chars = collapse_repeated_marks(chars);
  current = chars::to_utf8(cap_line_feeds(chars));
  if (spanish) current = dictation_es::add_inverted_marks(current);
  if (options.target_kind == DictationTargetKind::agent_prompt)
    current = per_line(current, [](std::string_view line) {
      return looks_like_code(line) ? std::string(line) : capitalize_sentences(line);
    });
  else
    current = capitalize_sentences(current);
  return chars::to_utf8(trim(capitalize_pronoun(chars::to_u32(current))));
}

}  // namespace orvane::dictation::dictation_cleanup
