// Who a speaker really was, from the meeting view: a confirmation of one speaker label
// of a library note, kept in the correction store (the note is never rewritten; readers
// lay the confirmations over its speaker map), and a person's name remembered in the
// custom vocabulary for later transcripts.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_library/speaker_error.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_library::commands {

// `cmd_confirm_speaker`: "Confirmed: {label} = {name}", or why not. The note must be a
// note of the library at the settings' meetings folder; the confirmation is keyed by
// its canonical path, the one the meeting view looks confirmations up by.
std::expected<std::string, SpeakerError> confirm_speaker(const desktop_state::Settings& settings,
                                                         std::string_view meeting_path, std::string_view speaker_label,
                                                         std::string_view name);

struct VocabularyPersonResult {
  std::string entry_id;
  std::string canonical;
  bool already_exists = false;
  std::string note;
};

// {entryId, canonical, alreadyExists, note}, in that order.
json::Json to_json(const VocabularyPersonResult& result);

// `cmd_remember_vocabulary_person` on the vocabulary file at `vocabulary`: a person
// entry already knowing the name (by its forms, white space and ASCII case aside) is
// answered and nothing is written; else a new person entry is saved. Load, change and
// save hold the file's lock, so an edit the command line makes meanwhile is kept.
std::expected<VocabularyPersonResult, SpeakerError> remember_vocabulary_person(
    const std::filesystem::path& vocabulary, std::string_view name);

}  // namespace orvane::desktop_library::commands
