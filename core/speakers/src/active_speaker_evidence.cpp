#include "orvane/speakers/active_speaker_evidence.hpp"

#include "orvane/base/util/files.hpp"

namespace orvane::active_speaker {

const json::Record<MeetingSpeakerEvidence>& MeetingSpeakerEvidence::json_record() {
  using E = MeetingSpeakerEvidence;
  static const json::Record<E> r{"MeetingSpeakerEvidence",
                                 {
                                     json::required("speakerLabel", &E::speaker_label),
                                     json::required("name", &E::name),
                                     json::optional("app", &E::app),
                                     json::required("matchedTurns", &E::matched_turns),
                                     json::required("totalTurns", &E::total_turns),
                                     json::required("learned", &E::learned),
                                 }};
  return r;
}

json::Read<std::vector<MeetingSpeakerEvidence>> parse_evidence(std::string_view bytes) {
  return json::read<std::vector<MeetingSpeakerEvidence>>(bytes);
}

std::vector<MeetingSpeakerEvidence> load_evidence(const std::filesystem::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) return {};
  auto evidence = parse_evidence(*bytes);
  return evidence ? std::move(*evidence) : std::vector<MeetingSpeakerEvidence>{};
}

}  // namespace orvane::active_speaker
