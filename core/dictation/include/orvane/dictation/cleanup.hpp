// The rule-based cleanup of a dictated utterance: spacing, code-like lines and the
// sentence rules the cleanup and the Spanish rules share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/config/dictation_sections.hpp"
#include "orvane/dictation/target_kind.hpp"

namespace orvane::dictation::dictation_cleanup {

using CleanupEngine = config::CleanupEngine;

// Built once per utterance from the `[dictation]` cleanup keys, the vocabulary and the
// dictionary; read-only here.
struct CleanupOptions {
  std::vector<std::pair<std::string, std::string>> replacements;  // (spoken, written), applied in order
  std::optional<std::string> language;  // `[transcription]` language
  CleanupEngine engine;
  bool remove_fillers = true;
  bool spoken_punctuation = false;
  bool spanish_repairs = true;
  DictationTargetKind target_kind = DictationTargetKind::unknown;
};

// The cleanup's stages in order: white space, replacements, fillers and stutters (and
// disfluencies when `with_disfluency_removal`, the negation of `[dictation]` accumulate),
// spoken punctuation, punctuation spacing, Spanish opening marks, capitals, the pronoun
// "I", a final trim. Run `strip_sound_annotations` first.
std::string clean(std::string_view text, const CleanupOptions& options, bool with_disfluency_removal);

// Self-corrections removed line by line; code-like lines stay, and a line that changed
// gets its capitals again. Off with the cleanup, without fillers and for terminals.
std::string remove_disfluencies_by_line(std::string_view text, const CleanupOptions& options);

// Drops "(laughs)", "[cough]" and the other non-speech annotations, mending the spacing
// around them; unknown or unclosed brackets stay.
std::string strip_sound_annotations(std::string_view text);

// Case-insensitive, whole-word, left-to-right replacement of `spoken` by `written`.
std::string replace_phrase(std::string_view text, std::string_view spoken, std::string_view written);

// "um", "uh", ... with one trailing comma allowed.
bool is_filler_word(std::string_view word);

// The first letter of every sentence upper-cased; initials ("J. smith") end no sentence.
std::string capitalize_sentences(std::string_view text);

// White space normalised (single spaces, no blanks at line ends, at most one blank line)
// and no space before ",", ".", ":", ";", "!" or "?".
std::string tidy_spacing(std::string_view text);

// The line's first word, after leading "#", "$" and ">" prompt characters, is a shell
// command name ("git", "ls", "cd", ...).
bool looks_like_shell_command(std::string_view line);

// A command, path or identifier that must not be re-cased or edited.
bool looks_like_code(std::string_view line);

}  // namespace orvane::dictation::dictation_cleanup
