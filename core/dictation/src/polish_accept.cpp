#include "orvane/dictation/polish_accept.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "chars.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/dictation/polish_alignment.hpp"
#include "orvane/dictation/polish_cues.hpp"
#include "orvane/dictation/text_rule.hpp"
#include "polish_words.hpp"

namespace orvane::dictation::dictation_polish {

namespace {

using polish_words::contains;
using Words = std::vector<std::string_view>;
using Tokens = std::vector<CheckToken>;

// At most this many self-correction readings are made and aligned.
constexpr std::size_t max_readings = 32;

// Drops "<think>…</think>" blocks (any letter case); an unclosed block rejects the
// reply, and a closing tag with no opening one ends a preamble of reasoning.
std::optional<std::string> without_reasoning(std::string reply) {
  for (const std::string_view name : {"think", "thinking", "reasoning"}) {
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    for (;;) {
      const std::string lowered = base::text::ascii_lower(reply);
      const std::size_t begin = lowered.find(open);
      if (begin == std::string::npos) {
        const std::size_t end = lowered.find(close);
        if (end != std::string::npos) reply.erase(0, end + close.size());
        break;
      }
      const std::size_t end = lowered.find(close, begin + open.size());
      if (end == std::string::npos) return std::nullopt;
      reply.erase(begin, end + close.size() - begin);
    }
  }
  return reply;
}

std::string unwrapped(std::string_view text) {
  constexpr std::string_view open = "<transcript>";
  constexpr std::string_view close = "</transcript>";
  text = base::text::trim_white_space(text);
  while (text.starts_with(open)) text.remove_prefix(open.size());
  while (text.ends_with(close)) text.remove_suffix(close.size());
  return std::string(base::text::trim_white_space(text));
}

// The shell operators a `code` reply may hold only when the speaker named them.
struct Operator {
  char symbol;
  Words spoken;
};

const std::array<Operator, 7>& shell_operators() {
  static const std::array<Operator, 7> table = {{{';', {"semicolon"}},
                                                 {'|', {"pipe"}},
                                                 {'&', {"ampersand"}},
                                                 {'<', {}},
                                                 {'>', {}},
                                                 {'`', {"backtick", "backquote"}},
                                                 {'$', {"dollar", "dólar"}}}};
  return table;
}

// A `code` reply goes into a terminal: a line break would run what came before it, and
// an operator the speaker did not say would chain or redirect a command.
bool code_reply_safe(std::string_view transcript, std::string_view reply) {
  if (reply.find_first_of("\r\n") != std::string_view::npos) return false;
  const std::vector<std::string> said = polish_words::comparison_words(transcript);
  for (const Operator& op : shell_operators()) {
    if (reply.find(op.symbol) == std::string_view::npos) continue;
    const bool named = std::any_of(said.begin(), said.end(), [&](const std::string& w) { return contains(op.spoken, w); });
    if (!named) return false;
  }
  return true;
}

std::vector<std::string> without_spoken_symbols(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!is_spoken_symbol(words[i], i > 0 ? std::string_view(words[i - 1]) : std::string_view())) {
      out.push_back(words[i]);
    }
  }
  return out;
}

std::vector<std::string> lowered_runs(std::string_view text) {
  std::vector<std::string> out;
  for (const CheckToken& token : check_tokens(text, PolishMode::Code, TokenSide::reply)) out.push_back(token.word);
  return out;
}

bool doubled(const Words& pieces) {
  const std::size_t count = pieces.size();
  if (count <= 3 || count % 2 != 0) return false;
  const auto key = [](std::string_view piece) { return chars::lower(polish_words::trim_non_alphanumeric(piece)); };
  for (std::size_t i = 0; i < count / 2; ++i) {
    if (key(pieces[i]) != key(pieces[count / 2 + i])) return false;
  }
  return true;
}

bool is_subsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  std::size_t at = 0;
  for (const std::string& run : whole) {
    if (at < part.size() && part[at] == run) ++at;
  }
  return at == part.size();
}

bool numbers_kept(std::string_view transcript, std::string_view reply) {
  const std::vector<std::string> heard = digit_runs(transcript);
  const std::vector<std::string> written = digit_runs(reply);
  if (heard == written) return true;
  // "5, no, 6" may come back as "6": fewer numbers, in order, after a correction.
  return !written.empty() && written.size() < heard.size() && has_correction_marker(transcript) &&
         is_subsequence(written, heard);
}

bool contains_run(const std::vector<std::string>& words, const std::vector<std::string>& run) {
  return std::search(words.begin(), words.end(), run.begin(), run.end()) != words.end();
}

struct Marker {
  std::size_t at;
  std::size_t length;
};

std::optional<Marker> marker_at(const Tokens& tokens, std::size_t i) {
  static const std::array<std::pair<std::string_view, std::string_view>, 5> pairs = {
      {{"no", "perdón"}, {"no", "perdon"}, {"mejor", "dicho"}, {"quise", "decir"}, {"i", "mean"}}};
  if (i + 1 < tokens.size()) {
    for (const auto& [first, second] : pairs) {
      if (tokens[i].word == first && tokens[i + 1].word == second) return Marker{i, 2};
    }
  }
  if (contains({"no", "digo", "sorry", "perdon", "perdón", "actually"}, tokens[i].word)) return Marker{i, 1};
  return std::nullopt;
}

// The transcript as it would read had the speaker's correction been applied: "el 5
// perdón el 6" read as "el 6". Only a one-word change of a number or a name counts.
std::vector<Tokens> correction_readings(const Tokens& heard, const std::vector<std::string>& reply_words) {
  std::vector<Tokens> readings;
  const auto negated = [](const auto begin, const auto end) {
    return std::any_of(begin, end, [](const CheckToken& t) { return is_negation(t.word); });
  };
  for (std::size_t i = 1; i < heard.size() && readings.size() < max_readings; ++i) {
    const std::optional<Marker> marker = marker_at(heard, i);
    if (!marker) continue;
    const std::size_t f = i + marker->length;
    if (f >= heard.size() || heard[f].word == "for" || heard[f].word == "por") continue;
    for (std::size_t length = 1; length <= 3 && length <= i && f + length <= heard.size(); ++length) {
      const auto abandoned = heard.begin() + static_cast<std::ptrdiff_t>(i - length);
      const auto replacement = heard.begin() + static_cast<std::ptrdiff_t>(f);
      std::size_t differing = 0;
      std::size_t where = 0;
      for (std::size_t k = 0; k < length; ++k) {
        if (abandoned[k].word != replacement[k].word) {
          ++differing;
          where = k;
        }
      }
      if (differing != 1 || negated(abandoned, abandoned + static_cast<std::ptrdiff_t>(length)) ||
          negated(replacement, replacement + static_cast<std::ptrdiff_t>(length))) {
        continue;
      }
      const CheckToken& old_word = abandoned[where];
      const CheckToken& new_word = replacement[where];
      const bool numbers = polish_words::has_digit(old_word.word) && polish_words::has_digit(new_word.word);
      if (!numbers && !(old_word.capitalized && new_word.capitalized)) continue;
      std::vector<std::string> context;
      for (std::size_t k = (i - length) >= 2 ? i - length - 2 : 0; k < i - length; ++k) context.push_back(heard[k].word);
      for (std::size_t k = f; k < std::min(heard.size(), f + length + 2); ++k) context.push_back(heard[k].word);
      if (!contains_run(reply_words, context)) continue;
      Tokens reading(heard.begin(), abandoned);
      reading.insert(reading.end(), replacement, heard.end());
      readings.push_back(std::move(reading));
      if (readings.size() == max_readings) break;
    }
  }
  return readings;
}

bool same_words(const Tokens& a, const Tokens& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const CheckToken& x, const CheckToken& y) { return x.word == y.word; });
}

}  // namespace

std::optional<std::string> strip_list_numbering(std::string_view transcript, std::string_view reply) {
  if (!has_list_markers(transcript)) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t expected = 1;
  for (std::string_view line : chars::lines(reply)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t digits_end = at;
    while (digits_end < line.size() && digits_end - at < 4 && line[digits_end] >= '0' && line[digits_end] <= '9') {
      ++digits_end;
    }
    const std::size_t digits = digits_end - at;
    const bool marker = digits >= 1 && digits <= 3 && digits_end < line.size() &&
                        (line[digits_end] == '.' || line[digits_end] == ')') &&
                        (digits_end + 1 == line.size() || base::text::is_white_space(
                                                              base::text::decode(line, digits_end + 1).value));
    if (!marker) {
      lines.emplace_back(line);
      continue;
    }
    if (std::stoul(std::string(line.substr(at, digits))) != expected) return std::nullopt;
    ++expected;
    std::string_view text = line.substr(digits_end + 1);
    while (!text.empty() && base::text::is_white_space(base::text::decode(text, 0).value)) {
      text.remove_prefix(base::text::decode(text, 0).size);
    }
    lines.emplace_back(text);
  }
  if (expected == 1) return std::nullopt;
  return chars::join(lines, "\n");
}

bool words_overlap(const std::vector<std::string>& transcript_words, const std::vector<std::string>& reply_words) {
  if (reply_words.empty()) return false;
  const std::set<std::string> heard(transcript_words.begin(), transcript_words.end());
  const std::size_t found = static_cast<std::size_t>(
      std::count_if(reply_words.begin(), reply_words.end(), [&](const std::string& w) { return heard.contains(w); }));
  if (reply_words.size() > 2 && 2 * found < reply_words.size()) return false;
  if (transcript_words.size() > 7) {
    const WordSet spoken(heard.begin(), heard.end());
    const WordSet written(reply_words.begin(), reply_words.end());
    if (5 * shared_word_count(spoken, written) < heard.size()) return false;
  }
  return true;
}

std::optional<std::string> accept_reply_with_context(std::string_view transcript, std::string_view reply,
                                                     const PolishPlan& plan) {
  if (!plan.transcript.empty() && plan.transcript != transcript) return std::nullopt;
  const std::optional<std::string> reasoned = without_reasoning(std::string(reply));
  if (!reasoned) return std::nullopt;
  const std::string candidate = unwrapped(*reasoned);
  if (candidate.empty() || candidate.find("```") != std::string::npos ||
      candidate.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  // Whatever is accepted is typed into another application.
  if (!command_rewrite::validate_text(candidate)) return std::nullopt;
  const bool code = plan.mode == PolishMode::Code;
  if (code && !code_reply_safe(transcript, candidate)) return std::nullopt;

  const Words heard_pieces = polish_words::pieces(transcript);
  const Words written_pieces = polish_words::pieces(candidate);
  const std::vector<std::string> heard_words = polish_words::comparison_words(transcript);
  const std::vector<std::string> spoken_words = code ? without_spoken_symbols(heard_words) : heard_words;
  const std::vector<std::string> code_runs = code ? lowered_runs(candidate) : std::vector<std::string>();
  const std::size_t t = code ? spoken_words.size() : heard_pieces.size();
  const std::size_t r = code ? code_runs.size() : written_pieces.size();
  if (t > 3 * r || written_pieces.size() > 2 * heard_pieces.size() + 8 ||
      candidate.size() > 3 * transcript.size() + 64) {
    return std::nullopt;
  }
  if (doubled(written_pieces)) return std::nullopt;

  std::string compared = candidate;
  if (plan.mode == PolishMode::List) {
    if (std::optional<std::string> stripped = strip_list_numbering(transcript, candidate)) compared = *stripped;
  }
  if (!numbers_kept(transcript, compared)) return std::nullopt;
  if (code ? !words_overlap(spoken_words, code_runs)
           : !words_overlap(heard_words, polish_words::comparison_words(compared))) {
    return std::nullopt;
  }

  const Tokens heard = check_tokens(transcript, plan.mode, TokenSide::transcript);
  const Tokens written = check_tokens(compared, plan.mode, TokenSide::reply);
  if (reply_matches_transcript(written, plan.candidates, heard)) return candidate;

  std::vector<std::string> written_words;
  for (const CheckToken& token : written) written_words.push_back(token.word);
  // Every reading the reply fits must read the same; two different ones leave a doubt.
  const std::vector<Tokens> readings = correction_readings(heard, written_words);
  const Tokens* first = nullptr;
  for (const Tokens& reading : readings) {
    if (!reply_matches_transcript(written, plan.candidates, reading)) continue;
    if (first == nullptr) {
      first = &reading;
    } else if (!same_words(*first, reading)) {
      return std::nullopt;
    }
  }
  if (first == nullptr) return std::nullopt;
  return candidate;
}

}  // namespace orvane::dictation::dictation_polish
