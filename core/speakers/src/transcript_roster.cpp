// Self-introductions, the names a transcript knows, and owner checks.
#include "orvane/base/text/lines.hpp"
#include "orvane/speakers/transcript_roster.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/pattern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/provenance.hpp"
#include "orvane/speakers/calendar_roster.hpp"

namespace orvane::speakers::roster {
namespace {

using base::text::Pattern;

constexpr std::string_view name_token = R"(\p{Lu}[\p{L}'’\-]+)";

std::string with_token(std::string_view pattern) {
  std::string out(pattern);
  for (std::size_t at = out.find("{}"); at != std::string::npos; at = out.find("{}", at + name_token.size()))
    out.replace(at, 2, name_token);
  return out;
}

const Pattern& transcript_line() {
  static const Pattern p(R"(^\[(?:([^\[\]\n]*?)\s+)?(\d{1,2}:\d{2}(?::\d{2})?)\]\s*(.*)$)");
  return p;
}
const Pattern& greeting_prefix() {
  static const Pattern p(
      R"((?i)^(?:(?:hi|hello|hey|hola|buenas|buenos días|buen día|good (?:morning|afternoon|evening)|ciao|olá|bonjour)\b[,!. ]*)(?:(?:everyone|everybody|all|todos|a todos|team|equipo)\b[,!. ]*)?)");
  return p;
}
const Pattern& self_intro() {
  static const Pattern p(with_token(
      R"(^(?i:i'?m|i am|my name is|this is|it'?s|soy|yo soy|me llamo|mi nombre es|je suis|je m'appelle|eu sou|sou|me chamo)\s+({}(?:\s+{})?))"));
  return p;
}
const Pattern& name_here() {
  static const Pattern p(with_token(R"(^({})\s+(?i:here|from|speaking|aquí|acá|aqui|desde|ici|presente)\b)"));
  return p;
}
const Pattern& name_roll_call() {
  static const Pattern p(with_token(R"(^({})[,.]\s+\p{Lu})"));
  return p;
}
const Pattern& name_token_pattern() {
  static const Pattern p{std::string(name_token)};
  return p;
}
const Pattern& name_before() {
  static const Pattern p(with_token(R"((?:^|\s){} +$)"));
  return p;
}
const Pattern& capital_after() {
  static const Pattern p(R"(^ +\p{Lu})");
  return p;
}
const Pattern& owner_separator() {
  static const Pattern p(R"((?i)\s*(?:,|&|/|\band\b|\by\b|\be\b|\bet\b|\bund\b)\s*)");
  return p;
}
const Pattern& first_person_commitment() {
  static const Pattern p(
      R"((?i)\b(?:i(?:'ll|'m|'ve)?|we(?:'ll|'re)?|yo|nosotros|me comprometo|voy a|vamos a|envío|mando|preparo)\b)");
  return p;
}

std::string first_word(std::string_view text) {
  const auto words = base::text::split_white_space(text);
  return words.empty() ? std::string{} : std::string(words.front());
}

bool generic(std::string_view label) { return is_generic_speaker_label(base::text::trimmed_valid_utf8(label)); }

// The intro candidate of a pattern: none when it does not match; an empty name when it
// matches a word that cannot be a name (the search still ends there).
std::optional<std::string> candidate(const Pattern& pattern, std::string_view text) {
  const auto match = pattern.find(text);
  if (!match) return std::nullopt;
  const std::string name(*match->group(text, 1));
  return is_name_candidate(name) ? name : std::string{};
}

std::vector<std::string> letter_tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t at = 0; at < text.size();) {
    const base::text::Scalar s = base::text::decode(text, at);
    if (s.valid && u_isalpha(static_cast<UChar32>(s.value))) {
      current.append(text, at, s.size);
    } else if (!current.empty()) {
      out.push_back(folded_key(current));
      current.clear();
    }
    at += s.size;
  }
  if (!current.empty()) out.push_back(folded_key(current));
  return out;
}

bool line_supports(std::string_view owner, const SpeakerLine& line) {
  if (first_person_commitment().matches(line.text) && !line.label.empty() && !generic(line.label)) {
    const Roster speaker = Roster::from_transcript("[" + line.label + " 0:00]", {});
    if (speaker.names(owner)) return true;
  }
  const std::vector<std::string> tokens = letter_tokens(line.text);
  const auto words = base::text::split_white_space(owner);
  return std::ranges::all_of(words, [&](std::string_view word) {
    return std::ranges::find(tokens, folded_key(word)) != tokens.end();
  });
}

bool capitalised_heading(std::string_view head) {
  const auto words = base::text::split_white_space(head);
  if (words.empty() || words.size() > 3) return false;
  return std::ranges::all_of(words, [](std::string_view word) {
    const base::text::Scalar s = base::text::decode(word, 0);
    return s.valid && u_isupper(static_cast<UChar32>(s.value));
  });
}

}  // namespace

std::optional<SpeakerLine> parse_speaker_line(std::string_view line) {
  const auto match = transcript_line().find(line);
  if (!match) return std::nullopt;
  return SpeakerLine{std::string(match->group(line, 1).value_or("")), std::string(*match->group(line, 2)),
                        std::string(*match->group(line, 3))};
}

std::vector<Introduction> introductions(std::string_view transcript) {
  std::vector<Introduction> found;
  const auto lines = base::text::split_lines(transcript);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const auto parsed = parse_speaker_line(lines[index]);
    if (!parsed || parsed->label.empty() || !generic(parsed->label)) continue;
    std::string text = base::text::trimmed_valid_utf8(parsed->text);
    if (const auto greeting = greeting_prefix().find(text)) text.erase(greeting->start, greeting->end - greeting->start);
    text = base::text::trimmed_valid_utf8(text);
    std::optional<std::string> name = candidate(self_intro(), text);
    if (!name) name = candidate(name_here(), text);
    if (!name && index < 15) name = candidate(name_roll_call(), text);
    if (name && !name->empty()) found.push_back({parsed->label, *name});
  }
  std::map<std::string, int> counts;
  for (const auto& intro : found) ++counts[folded_key(base::text::trimmed_valid_utf8(intro.name))];
  std::erase_if(found,
                [&](const Introduction& intro) { return counts[folded_key(base::text::trimmed_valid_utf8(intro.name))] > 1; });
  return found;
}

std::string name_anonymous_speakers(std::string_view transcript) {
  const std::vector<Introduction> intros = introductions(transcript);
  if (intros.empty()) return std::string(transcript);
  std::map<std::string, std::string> names;
  for (const auto& intro : intros) names[intro.label] = intro.name;
  std::string out;
  std::string_view rest = transcript;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    end = end == std::string_view::npos ? rest.size() : end + 1;
    std::string_view whole = rest.substr(0, end);
    std::size_t body_end = whole.size();
    while (body_end > 0 && (whole[body_end - 1] == '\n' || whole[body_end - 1] == '\r')) --body_end;
    const std::string_view body = whole.substr(0, body_end);
    const std::string_view terminator = whole.substr(body_end);
    const auto parsed = parse_speaker_line(body);
    if (parsed && names.contains(parsed->label)) {
      out.append("[").append(names[parsed->label]).append(" ").append(parsed->time).append("] ");
      out.append(parsed->text).append(terminator);
    } else {
      out.append(whole);
    }
    rest.remove_prefix(end);
  }
  return out;
}

void Roster::add_name(std::string_view name) {
  const std::string key = folded_key(base::text::trimmed_valid_utf8(name));
  if (key.empty()) return;
  full_names.insert(key);
  first_names.insert(first_word(key));
}

Roster Roster::from_transcript(std::string_view transcript, std::span<const std::string> known_names) {
  Roster roster;
  for (const auto& intro : introductions(transcript)) roster.add_name(intro.name);
  for (const auto& name : known_names) roster.add_name(name);
  const auto scan = [&](std::string_view text) {
    for (std::size_t from = 0; const auto match = name_token_pattern().find(text, from);) {
      from = match->end > match->start ? match->end : match->end + 1;
      if (name_before().matches(text.substr(0, match->start)) || capital_after().matches(text.substr(match->end))) continue;
      roster.mentions.insert(folded_key(text.substr(match->start, match->end - match->start)));
      if (from > text.size()) break;
    }
  };
  for (std::string_view line : base::text::split_lines(transcript)) {
    if (const auto parsed = parse_speaker_line(line)) {
      if (!parsed->label.empty() && !generic(parsed->label)) roster.add_name(parsed->label);
      scan(parsed->text);
    } else {
      scan(line);
    }
  }
  return roster;
}

bool Roster::names(std::string_view text) const {
  std::string_view t = base::text::trim_white_space(text);
  while (t.starts_with('@')) t.remove_prefix(1);
  const std::string key = folded_key(t);
  if (key.empty()) return false;
  if (full_names.contains(key)) return true;
  const auto words = base::text::split_white_space(key);
  if (words.size() == 1) return first_names.contains(key) || mentions.contains(key);
  const std::string first(words.front());
  return first_names.contains(first) && !is_name_stop_word(first);
}

bool owner_supported_by_evidence(std::string_view owner, std::string_view line, std::string_view transcript) {
  const note::provenance::SplitLine split = note::provenance::split_markers(line);
  if (split.stamp) {
    bool any = false;
    for (std::string_view raw : base::text::split_lines(transcript)) {
      const auto parsed = parse_speaker_line(raw);
      if (!parsed || parsed->time != *split.stamp) continue;
      any = true;
      if (!line_supports(owner, *parsed)) return false;
    }
    return any;
  }
  std::set<std::string> introduced;
  for (const auto& intro : introductions(transcript)) introduced.insert(intro.label);
  for (std::string_view raw : base::text::split_lines(transcript)) {
    const auto parsed = parse_speaker_line(raw);
    if (!parsed) continue;
    if (!parsed->label.empty() && !generic(parsed->label)) continue;
    if (introduced.contains(parsed->label)) continue;
    if (first_person_commitment().matches(parsed->text)) return false;
  }
  return true;
}

bool anchored_owner_supported(std::string_view owner, std::string_view line, std::string_view transcript) {
  if (!note::provenance::split_markers(line).stamp) return false;
  if (!Roster::from_transcript(transcript, {}).names(owner)) return false;
  return owner_supported_by_evidence(owner, line, transcript);
}

std::string sanitize_owner_line(std::string_view line, const Roster& roster, std::string_view transcript) {
  if (line.starts_with('@')) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::string(line);
    const std::string_view field = line.substr(1, colon - 1);
    std::string_view task = line.substr(colon + 1);
    while (!task.empty() && std::isspace(static_cast<unsigned char>(task.front()))) task.remove_prefix(1);
    std::vector<std::string> kept;
    std::size_t from = 0;
    const auto consider = [&](std::string_view piece) {
      std::string_view p = base::text::trim_white_space(piece);
      while (p.starts_with('@')) p.remove_prefix(1);
      const std::string owner = base::text::trimmed_valid_utf8(p);
      if (!owner.empty() && roster.names(owner) && owner_supported_by_evidence(owner, line, transcript))
        kept.push_back(owner);
    };
    while (const auto sep = owner_separator().find(field, from)) {
      if (sep->end == sep->start) break;
      consider(field.substr(from, sep->start - from));
      from = sep->end;
    }
    consider(field.substr(from));
    if (kept.empty()) return std::string(task);
    std::string out = "@";
    for (std::size_t i = 0; i < kept.size(); ++i) out.append(i == 0 ? "" : " and @").append(kept[i]);
    return out.append(": ").append(task);
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::string(line);
  const std::string head = base::text::trimmed_valid_utf8(line.substr(0, colon));
  std::string_view rest = line.substr(colon + 1);
  if (!capitalised_heading(head) || base::text::trimmed_valid_utf8(rest).empty()) return std::string(line);
  const std::string key = folded_key(head);
  const bool single = base::text::split_white_space(head).size() == 1;
  if (!roster.full_names.contains(key) && !(single && roster.first_names.contains(key) && !is_name_stop_word(key)))
    return std::string(line);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  return sanitize_owner_line("@" + head + ": " + std::string(rest), roster, transcript);
}

namespace {

void sanitize_lists(std::initializer_list<std::vector<std::string>*> lists, std::string_view transcript,
                    std::span<const std::string> known_names) {
  const Roster roster = Roster::from_transcript(transcript, known_names);
  for (std::vector<std::string>* list : lists) {
    for (std::string& line : *list) line = sanitize_owner_line(line, roster, transcript);
  }
}

}  // namespace

void sanitize_owners(OwnerLines lines, std::string_view transcript, std::span<const std::string> known_names) {
  sanitize_lists({&lines.action_items, &lines.commitments, &lines.decisions}, transcript, known_names);
}

note::StructuredSummary sanitize_owners(note::StructuredSummary summary, std::string_view transcript,
                                             std::span<const std::string> known_names) {
  // A ticked line gets the owner its action item got: "Daniel: x" made "@Daniel: x" has
  // the task "x", which the ticked line must give too.
  sanitize_lists({&summary.action_items, &summary.commitments, &summary.decisions, &summary.done_action_items},
                 transcript, known_names);
  return summary;
}

}  // namespace orvane::speakers::roster
