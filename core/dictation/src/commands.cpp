#include "orvane/dictation/commands.hpp"

#include <algorithm>
#include <array>

#include "chars.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::dictation::dictation_commands {
namespace {

using base::text::trim_raw;

constexpr std::array<std::string_view, 6> scratch_phrases = {"scratch that",      "borra eso",        "borrá eso",
                                                             "borrar eso",        "borra lo anterior", "borrá lo anterior"};
constexpr std::array<std::string_view, 5> new_line_phrases = {"new line", "nueva linea", "nueva línea", "salto de linea",
                                                              "salto de línea"};
constexpr std::array<std::string_view, 5> new_paragraph_phrases = {"new paragraph", "nuevo parrafo", "nuevo párrafo",
                                                                   "parrafo nuevo", "párrafo nuevo"};
constexpr std::array<std::string_view, 5> bullet_phrases = {"bullet", "vineta", "viñeta", "nueva vineta",
                                                            "nueva viñeta"};

constexpr std::string_view snippet_prefix = "insert snippet ";
constexpr std::string_view spell_prefix = "spell last word as ";
constexpr std::string_view spell_suffix = " confirm";

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& phrases, std::string_view s) {
  return std::ranges::find(phrases, s) != phrases.end();
}

// The utterance as the phrase tables compare it: trimmed, opening "¿"/"¡" and closing
// ",.!?" dropped, trimmed again, lower-cased.
std::string command_form(std::string_view spoken) {
  const std::string valid = base::text::to_valid_utf8(spoken);
  std::string_view s = base::text::trim_white_space(valid);
  for (;;) {
    if (s.starts_with("\u00bf") || s.starts_with("\u00a1")) s.remove_prefix(2);  // two bytes each
    else break;
  }
  while (!s.empty() && std::string_view(",.!?").find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return base::text::to_lower(base::text::trim_white_space(s));
}

ExplicitCommand spelled_word(std::string_view letters) {
  enum class Case { Upper, Capital, Lower } letter_case = Case::Lower;
  if (letters.size() > 8 && letters.starts_with("all caps ")) {
    letter_case = Case::Upper;
    letters.remove_prefix(9);
  } else if (letters.starts_with("capital ")) {
    letter_case = Case::Capital;
    letters.remove_prefix(8);
  } else if (letters.starts_with("lowercase ")) {
    letters.remove_prefix(10);
  }
  const auto words = base::text::split_white_space(letters);
  if (words.size() < 2 || words.size() > 32) return NotACommand{};
  std::string word;
  for (const std::string_view w : words) {
    const bool letter = w.size() == 1 && ((w[0] >= 'a' && w[0] <= 'z') || (w[0] >= 'A' && w[0] <= 'Z'));
    if (!letter) return NotACommand{};
    word += w[0];
  }
  word = base::text::ascii_lower(word);
  if (letter_case == Case::Upper) {
    for (char& c : word) c = static_cast<char>(c - 'a' + 'A');
  } else if (letter_case == Case::Capital) {
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
  }
  return SpelledWord{std::move(word)};
}

struct Piece {
  std::string_view separator;
  std::string text;
};

class Pieces {
 public:
  void add(std::string text, std::string_view separator) {
    pieces_.push_back({pieces_.empty() ? std::string_view() : separator, std::move(text)});
  }
  void add_plain(std::string_view text) {
    const std::string_view trimmed = trim_raw(text);
    if (!trimmed.empty()) add(std::string(trimmed), " ");
  }
  std::size_t size() const { return pieces_.size(); }
  void drop_last() { pieces_.pop_back(); }
  std::string& last() { return pieces_.back().text; }
  std::string joined() const {
    std::string out;
    for (const Piece& p : pieces_) {
      out.append(p.separator);
      out.append(p.text);
    }
    return out;
  }

 private:
  std::vector<Piece> pieces_;
};

bool is_word_char(char32_t c) { return c == U'_' || chars::is_alphanumeric(c); }

// The last word of `piece` replaced by `word`; false when the piece has no word.
bool respell_last_word(std::string& piece, std::string_view word) {
  std::u32string text = chars::to_u32(piece);
  std::size_t end = text.size();
  while (end > 0 && !is_word_char(text[end - 1])) --end;
  if (end == 0) return false;
  std::size_t start = end;
  while (start > 0 && is_word_char(text[start - 1])) --start;
  text.replace(start, end - start, chars::to_u32(word));
  piece = chars::to_utf8(text);
  return true;
}

// A later utterance would leave text behind: plain words or a snippet that exists.
bool later_contributes(std::span<const CommandSegment> later, const VoiceSnippets& snippets) {
  for (const CommandSegment& segment : later) {
    const ExplicitCommand command = parse_explicit_command(segment.spoken);
    if (std::holds_alternative<NotACommand>(command) && !trim_raw(segment.text).empty()) return true;
    if (const auto* snippet = std::get_if<InsertSnippet>(&command); snippet && find_voice_snippet(snippets, snippet->name))
      return true;
  }
  return false;
}

bool takes_structure(DictationTargetKind mode) {
  return mode == DictationTargetKind::agent_prompt || mode == DictationTargetKind::chat ||
         mode == DictationTargetKind::email_document;
}

std::string pre_command_text(std::span<const CommandSegment> segments) {
  std::vector<std::string> texts;
  for (const CommandSegment& segment : segments) {
    const std::string_view trimmed = trim_raw(segment.text);
    if (!trimmed.empty()) texts.emplace_back(trimmed);
  }
  return chars::join(texts, " ");
}

}  // namespace

ExplicitCommand parse_explicit_command(std::string_view spoken) {
  const std::string s = command_form(spoken);
  if (is_one_of(scratch_phrases, s)) return ScratchThat{};
  if (is_one_of(new_line_phrases, s)) return NewLine{};
  if (is_one_of(new_paragraph_phrases, s)) return NewParagraph{};
  if (is_one_of(bullet_phrases, s)) return Bullet{};
  if (s.starts_with(snippet_prefix)) {
    const std::string_view name = base::text::trim_white_space(std::string_view(s).substr(snippet_prefix.size()));
    if (!name.empty()) return InsertSnippet{std::string(name)};
  }
  if (s.size() >= spell_prefix.size() + spell_suffix.size() && s.starts_with(spell_prefix) && s.ends_with(spell_suffix)) {
    const std::string_view middle =
        std::string_view(s).substr(spell_prefix.size(), s.size() - spell_prefix.size() - spell_suffix.size());
    return spelled_word(base::text::trim_white_space(middle));
  }
  return NotACommand{};
}

std::optional<std::string> find_voice_snippet(const VoiceSnippets& snippets, std::string_view name) {
  for (const auto& [key, text] : snippets) {
    if (!base::text::equals_ignore_ascii_case(trim_raw(key), name)) continue;
    const std::string_view trimmed = trim_raw(text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

ExplicitCommandResult apply_explicit_voice_commands(std::span<const CommandSegment> segments,
                                                    DictationTargetKind text_mode, bool enabled,
                                                    const VoiceSnippets& snippets) {
  if (!enabled) return {pre_command_text(segments), {}, std::nullopt};

  Pieces pieces;
  std::vector<DictationCommandProvenance> applied;
  const auto record = [&](std::string_view kind, const CommandSegment& segment) {
    applied.push_back({std::string(kind), std::string(trim_raw(segment.spoken))});
  };

  for (std::size_t i = 0; i < segments.size(); ++i) {
    const CommandSegment& segment = segments[i];
    const ExplicitCommand command = parse_explicit_command(segment.spoken);

    if (std::holds_alternative<ScratchThat>(command)) {
      const bool removes = pieces.size() >= 2 || (pieces.size() == 1 && later_contributes(segments.subspan(i + 1), snippets));
      if (removes) {
        pieces.drop_last();
        record("scratch_that", segment);
        continue;
      }
    } else if (std::holds_alternative<NewLine>(command) || std::holds_alternative<NewParagraph>(command) ||
               std::holds_alternative<Bullet>(command)) {
      const bool next_is_text = i + 1 < segments.size() &&
                                std::holds_alternative<NotACommand>(parse_explicit_command(segments[i + 1].spoken));
      if (takes_structure(text_mode) && next_is_text) {
        const bool bullet = std::holds_alternative<Bullet>(command);
        const bool paragraph = std::holds_alternative<NewParagraph>(command);
        std::string content = std::string(bullet ? "- " : "") + std::string(trim_raw(segments[i + 1].text));
        if (!content.empty()) pieces.add(std::move(content), paragraph ? "\n\n" : "\n");
        record(bullet ? "bullet" : paragraph ? "new_paragraph" : "new_line", segment);
        ++i;
        continue;
      }
    } else if (const auto* snippet = std::get_if<InsertSnippet>(&command)) {
      if (auto text = find_voice_snippet(snippets, snippet->name)) {
        pieces.add(std::move(*text), " ");
        record("snippet", segment);
        continue;
      }
    } else if (const auto* spelled = std::get_if<SpelledWord>(&command)) {
      if (pieces.size() > 0 && respell_last_word(pieces.last(), spelled->word)) {
        record("confirmed_spelling", segment);
        continue;
      }
    }
    pieces.add_plain(segment.text);
  }

  if (applied.empty()) return {pieces.joined(), {}, std::nullopt};
  return {pieces.joined(), std::move(applied), pre_command_text(segments)};
}

}  // namespace orvane::dictation::dictation_commands
