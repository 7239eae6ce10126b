#include "orvane/speakers/active_speaker_evidence.hpp"

#include <spdlog/logger.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"

#include "orvane/base/diag.hpp"

namespace orvane::speakers::active_speaker {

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
  auto bytes = base::util::read_file(path);
  if (!bytes) return {};
  auto evidence = parse_evidence(*bytes);
  return evidence ? std::move(*evidence) : std::vector<MeetingSpeakerEvidence>{};
}

namespace seams {
bool& fail_evidence_writes() {
  thread_local bool fail = false;
  return fail;
}
}  // namespace seams

std::filesystem::path evidence_path(const std::filesystem::path& note) {
  std::string name = note.filename().string();
  while (name.ends_with(".md")) name.resize(name.size() - 3);
  const std::filesystem::path dir = note.has_parent_path() ? note.parent_path() : std::filesystem::path(".");
  return dir / ("." + name + ".speaker-evidence.json");
}

std::vector<MeetingSpeakerEvidence> load_meeting_evidence(const std::filesystem::path& note) {
  return load_evidence(evidence_path(note));
}

void save_evidence(const std::filesystem::path& note, const std::vector<MeetingSpeakerEvidence>& evidence) {
  const std::filesystem::path path = evidence_path(note);
  if (evidence.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return;
  }
  auto array = nlohmann::ordered_json::array();
  for (const MeetingSpeakerEvidence& e : evidence) array.push_back(json::write(e));
  auto written = base::util::write_atomic(path, json::dump(array), []() -> std::expected<void, IoError> {
    if (seams::fail_evidence_writes()) return std::unexpected(IoError(IoErrorKind::Other, "write refused by a test"));
    return {};
  });
  if (!written) {
    base::diag::logger("orvane_core::active_speaker")->warn("could not save call-UI speaker evidence error={}", written.error().text());
  }
}

}  // namespace orvane::speakers::active_speaker
