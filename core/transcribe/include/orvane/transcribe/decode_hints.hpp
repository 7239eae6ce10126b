// What a caller knows about the words and the language of a recording, turned into
// Whisper's initial prompt: people's names, organisations and custom vocabulary prime
// the decoder, so they come out spelled as the user spells them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/transcribe/audio_progress.hpp"
#include "orvane/transcribe/vocabulary_entry.hpp"

namespace orvane::transcribe {

using vocabulary::VocabularySource;
using vocabulary::vocabulary_source_name;

struct DecodeHintOrigin {
  enum class Kind : std::uint8_t { Unknown, Identity, Attendee, Organization, Context, Vocabulary, DictionaryTarget };
  Kind kind = Kind::Unknown;
  VocabularySource source = VocabularySource::Manual;  // only for Vocabulary

  static DecodeHintOrigin vocabulary(VocabularySource source) { return {Kind::Vocabulary, source}; }
  bool operator==(const DecodeHintOrigin& other) const {
    return kind == other.kind && (kind != Kind::Vocabulary || source == other.source);
  }
};

struct DecodeHintCandidate {
  std::string phrase;
  DecodeHintOrigin origin;
  bool operator==(const DecodeHintCandidate&) const = default;
};

struct AdmittedDecodeHint {
  std::string phrase;
  std::vector<DecodeHintOrigin> origins;  // distinct, first seen first
  bool operator==(const AdmittedDecodeHint&) const = default;
};

struct DecodeHints {
  std::vector<DecodeHintCandidate> candidates;
  std::vector<DecodeHintCandidate> secondary_candidates;
  std::vector<AdmittedDecodeHint> phrases;            // at most 8
  std::vector<AdmittedDecodeHint> secondary_phrases;  // at most 6
  std::optional<std::string> format_hint;             // overrides the file name's extension
  std::optional<std::string> language;                // lower case
  // Not a hint: where the caller hears how far the transcription has come. It travels
  // with the hints because every road to a pass already carries them.
  AudioProgress progress;

  static DecodeHints from_typed_candidates(const std::vector<DecodeHintCandidate>& primary,
                                           const std::vector<DecodeHintCandidate>& secondary);
  static DecodeHints with_language(DecodeHints hints, std::optional<std::string_view> language);
  // New hints from the existing requested lists with the extra candidates appended,
  // admitted afresh as if built from scratch; every setting that is not a candidate
  // list (language, format, progress) is copied. `existing` is left as it was.
  static DecodeHints with_additional_typed_candidates(const DecodeHints& existing,
                                                      const std::vector<DecodeHintCandidate>& priority,
                                                      const std::vector<DecodeHintCandidate>& contextual);
  // The same with bare phrases, each of unknown origin.
  static DecodeHints with_additional_candidates(const DecodeHints& existing, const std::vector<std::string>& priority,
                                                const std::vector<std::string>& contextual);
  std::optional<std::string> whisper_initial_prompt() const;
  // The phrases the prompt lists, in its order (at most 12).
  std::vector<std::string> prompt_phrases() const;
};

// A candidate name screened for use as a hint: trimmed, with its lower-cased key.
struct ScreenedHint {
  std::string phrase;
  std::string key;
  DecodeHintOrigin origin;
};

// Nothing for placeholders ("unknown", "speaker 2", ...) and e-mail addresses.
std::optional<ScreenedHint> screen_hint_candidate(std::string_view name, DecodeHintOrigin origin);

// "[m:ss] text" moved by `offset_secs`; nothing when the line carries no such stamp.
std::optional<std::string> shift_line_timestamp(std::string_view line, double offset_secs);

}  // namespace orvane::transcribe
