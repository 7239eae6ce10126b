// The microphone entry, the vocabulary list and the capture levels.
#include "orvane/desktop_state/list_records.hpp"

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::desktop_state::commands {

const json::Record<MicrophoneEntry>& MicrophoneEntry::json_record() {
  static const json::Record<MicrophoneEntry> r{"MicrophoneEntry",
                                               {
                                                   json::required("name", &MicrophoneEntry::name),
                                                   json::required("label", &MicrophoneEntry::label),
                                               }};
  return r;
}

nlohmann::json microphone_entries_value(const std::vector<MicrophoneEntry>& entries) {
  return nlohmann::json(json::write(entries));
}

json::Json vocabulary_terms_json(const std::vector<transcribe::vocabulary::VocabularyTermView>& terms) {
  json::Json out = json::Json::array();
  for (const auto& term : terms) out.push_back(transcribe::vocabulary::to_json(term));
  return out;
}

const json::Record<CaptureLevels>& CaptureLevels::json_record() {
  using L = CaptureLevels;
  static const json::Record<L> r{"CaptureLevels",
                                 {
                                     json::required("recording", &L::recording),
                                     json::required("mic", &L::mic),
                                     json::optional("call", &L::call),
                                     json::required("micLive", &L::mic_live),
                                     json::required("callLive", &L::call_live),
                                 }};
  return r;
}

}  // namespace orvane::desktop_state::commands
