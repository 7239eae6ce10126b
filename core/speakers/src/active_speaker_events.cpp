#include "orvane/speakers/active_speaker_events.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::speakers::active_speaker {

namespace fs = std::filesystem;
using json::Write;

const json::Record<ActiveSpeakerEvent>& ActiveSpeakerEvent::json_record() {
  static const json::Record<ActiveSpeakerEvent> r{
      "ActiveSpeakerEvent",
      {
          json::required("offset_ms_start", &ActiveSpeakerEvent::offset_ms_start),
          json::required("offset_ms_end", &ActiveSpeakerEvent::offset_ms_end),
          json::required("participant_display_name", &ActiveSpeakerEvent::participant_display_name),
          json::required("signal_kind", &ActiveSpeakerEvent::signal_kind),
          json::optional_defaulted("app", &ActiveSpeakerEvent::app, Write::unless_empty),
      }};
  return r;
}

json::Read<ActiveSpeakerEvent> read_event(std::string_view line) { return json::read<ActiveSpeakerEvent>(line); }

std::string event_line(const ActiveSpeakerEvent& event) { return json::dump(json::write(event)); }

std::optional<fs::path> sidecar_path(const fs::path& recording) {
  const fs::path name = recording.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string stem = name.stem().string();
  if (!base::text::valid_utf8(stem)) return std::nullopt;
  // A call's stems share the mixed recording's sidecar.
  for (std::string_view suffix : {".voice", ".system"}) {
    if (stem.ends_with(suffix)) {
      stem.resize(stem.size() - suffix.size());
      break;
    }
  }
  if (stem.empty()) return std::nullopt;
  return recording.parent_path() / (stem + ".active-speakers.jsonl");
}

std::vector<ActiveSpeakerEvent> load_events(const fs::path& sidecar) {
  std::vector<ActiveSpeakerEvent> out;
  auto text = base::util::read_file(sidecar);
  if (!text) return out;
  for (std::string_view line : base::text::lines(*text)) {
    auto event = read_event(line);
    if (event && event->offset_ms_end > event->offset_ms_start) out.push_back(std::move(*event));
  }
  return out;
}

std::expected<void, IoError> append_events(const fs::path& sidecar, const std::vector<ActiveSpeakerEvent>& events) {
  if (events.empty()) return {};
  std::string text;
  for (const auto& e : events) text += event_line(e) + "\n";
  const int fd = ::open(sidecar.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  // One write, so that lines appended by two writers never interleave.
  auto written = base::util::write_all(fd, text);
  if (::close(fd) != 0 && written && errno != EINTR) written = std::unexpected(IoError::last_os_error());
  return written;
}

}  // namespace orvane::speakers::active_speaker
