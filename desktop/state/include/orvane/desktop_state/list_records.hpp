// Small records of the device, vocabulary and capture screens: a microphone entry of the
// device lists (a value inside the device answers, so its keys come out sorted), the
// custom vocabulary's terms as one list, and the live capture levels. The language
// list is `language_options` (command_answers.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/json/record.hpp"
#include "orvane/transcribe/vocabulary.hpp"

namespace orvane::desktop_state::commands {

// {name, label}: the device name the audio server reports and the settings store, and
// the name shown to the user.
struct MicrophoneEntry {
  std::string name;
  std::string label;

  static const json::Record<MicrophoneEntry>& json_record();
};
// The `entries` value of the device answers: [{"label":…,"name":…}, …].
nlohmann::json microphone_entries_value(const std::vector<MicrophoneEntry>& entries);

// The terms as the vocabulary lists them, each {id, canonical, variants, kept,
// added_here}, in that order.
json::Json vocabulary_terms_json(const std::vector<transcribe::vocabulary::VocabularyTermView>& terms);

// {recording, mic, call, micLive, callLive}; `call` is null without a call source,
// never a zero level.
struct CaptureLevels {
  bool recording = false;
  std::uint32_t mic = 0;
  std::optional<std::uint32_t> call;
  bool mic_live = false;
  bool call_live = false;

  static const json::Record<CaptureLevels>& json_record();
};

}  // namespace orvane::desktop_state::commands
