// The JSON form of decode-hint candidates, admitted hints and their origins as research
// artifacts and command output write them, and the vocabulary spellings an origin and
// a corpus's vocabulary entries use ("speaker-confirmation", "source-specific").
#pragma once

#include <array>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/transcribe/decode_hints.hpp"
#include "orvane/transcribe/vocabulary_forms.hpp"

namespace orvane::json {

template <>
struct EnumForms<transcribe::vocabulary::VocabularyKind> {
  static constexpr const auto& forms = transcribe::vocabulary::kind_forms;
};
template <>
struct EnumForms<transcribe::vocabulary::VocabularyScope> {
  static constexpr const auto& forms = transcribe::vocabulary::scope_forms;
};
template <>
struct EnumForms<transcribe::vocabulary::VocabularyPriority> {
  static constexpr const auto& forms = transcribe::vocabulary::priority_forms;
};
template <>
struct EnumForms<transcribe::vocabulary::VocabularySource> {
  static constexpr const auto& forms = transcribe::vocabulary::source_forms;
};

// {"kind": "attendee"}, {"kind": "vocabulary", "source": "calendar"}: the kind may
// stand anywhere in the object; other keys are skipped; `source` is required for the
// vocabulary kind.
template <>
struct Codec<transcribe::DecodeHintOrigin> {
  static constexpr std::array<std::string_view, 7> kinds = {"unknown", "identity",   "attendee",        "organization",
                                                            "context", "vocabulary", "dictionaryTarget"};
  static Read<transcribe::DecodeHintOrigin> read(Reader& r);
  static void write_into(const transcribe::DecodeHintOrigin& v, Json& out);
  static Json write(const transcribe::DecodeHintOrigin& v);
};

template <>
struct RecordOf<transcribe::DecodeHintCandidate> {
  static const Record<transcribe::DecodeHintCandidate>& get();
};
template <>
struct RecordOf<transcribe::AdmittedDecodeHint> {
  static const Record<transcribe::AdmittedDecodeHint>& get();
};

}  // namespace orvane::json
