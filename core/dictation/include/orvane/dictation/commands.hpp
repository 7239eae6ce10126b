// Spoken dictation commands: an utterance that is a whole command phrase ("scratch that",
// "new line", "insert snippet sig", "spell last word as k a t e confirm") acts on the text
// built from the utterances before it instead of being typed. English and Spanish.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/dictation/memory.hpp"
#include "orvane/dictation/target_kind.hpp"

namespace orvane::dictation::dictation_commands {

// One utterance: what the recogniser heard (commands are recognised on it) and its
// cleaned text (what goes into the output).
struct CommandSegment {
  std::string_view spoken;
  std::string_view text;
};

struct ScratchThat {
  bool operator==(const ScratchThat&) const = default;
};
struct NewLine {
  bool operator==(const NewLine&) const = default;
};
struct NewParagraph {
  bool operator==(const NewParagraph&) const = default;
};
struct Bullet {
  bool operator==(const Bullet&) const = default;
};
struct InsertSnippet {
  std::string name;
  bool operator==(const InsertSnippet&) const = default;
};
struct SpelledWord {
  std::string word;
  bool operator==(const SpelledWord&) const = default;
};
struct NotACommand {
  bool operator==(const NotACommand&) const = default;
};

using ExplicitCommand =
    std::variant<ScratchThat, NewLine, NewParagraph, Bullet, InsertSnippet, SpelledWord, NotACommand>;

using DictationCommandProvenance = dictation_memory::DictationCommandProvenance;

struct ExplicitCommandResult {
  std::string text;
  std::vector<DictationCommandProvenance> commands_applied;  // in the order applied
  std::optional<std::string> pre_command_text;                // present when a command was applied

  bool operator==(const ExplicitCommandResult&) const = default;
};

// The `[dictation]` voice_snippets table: name -> text, in byte order of the names.
using VoiceSnippets = std::map<std::string, std::string>;

// The command an utterance is, when the whole of it (marks and case aside) is one.
ExplicitCommand parse_explicit_command(std::string_view spoken);

// The first snippet, in name order, whose trimmed name equals `name` ignoring ASCII case
// and whose trimmed text is not empty; that text, trimmed.
std::optional<std::string> find_voice_snippet(const VoiceSnippets& snippets, std::string_view name);

// The utterances joined, with the commands among them applied when `enabled`; a command
// that cannot act (nothing to scratch, a structural command last or into a terminal, an
// unknown snippet) stays as its words. Never fails.
ExplicitCommandResult apply_explicit_voice_commands(std::span<const CommandSegment> segments,
                                                    DictationTargetKind text_mode, bool enabled,
                                                    const VoiceSnippets& snippets);

}  // namespace orvane::dictation::dictation_commands
