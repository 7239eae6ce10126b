// A finished note read for the webhooks: parsed front matter, summary block, the id
// that survives edits and the revision that does not.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "orvane/agents/mcp_content.hpp"
#include "orvane/agents/mcp_selection.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/events_automations/payload.hpp"
#include "orvane/events_automations/secrets.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/library_meeting_ids.hpp"
#include "digest.hpp"

namespace orvane::events_automations {
namespace fs = std::filesystem;

std::expected<ReadyMeeting, AutomationError> ReadyMeeting::read(const fs::path& path) {
  auto text = base::util::read_file(path, note::markdown::note_size_ceiling);
  if (!text) return automation_error(fmt::format("cannot read {}: {}", path.string(), text.error().text()));
  if (!base::text::valid_utf8(*text))
    return automation_error(fmt::format("cannot read {}: stream did not contain valid UTF-8", path.string()));
  return from_text(path, *text);
}

std::expected<ReadyMeeting, AutomationError> ReadyMeeting::from_text(const fs::path& path, std::string_view text) {
  const auto split = note::markdown::split_frontmatter(text);
  auto fm = note::markdown::read_frontmatter(split.frontmatter);
  if (!fm)
    return automation_error(fmt::format("cannot read the frontmatter of {}: {}", path.string(), fm.error().text()));
  ReadyMeeting out;
  out.frontmatter = std::move(*fm);
  out.path = path;
  out.id = agents::pellum_mcp::derive_meeting_id(text);
  out.revision = sha256_hex(text).substr(0, 16);
  out.created_at = out.frontmatter.date;
  if (auto raw = note::markdown::extract_field(split.frontmatter, "date"))
    if (auto written = base::timefmt::parse_rfc3339(base::text::trim_white_space(*raw)))
      if (base::timefmt::unix_seconds(*written) == base::timefmt::unix_seconds(out.created_at)) out.created_at = *written;
  auto content = agents::pellum_mcp::meeting_content(split.body, out.frontmatter);
  if (auto it = content.find("summary"); it != content.end()) out.summary = it->second;
  return out;
}

std::expected<ReadyMeeting, AutomationError> with_own_id(const fs::path& library, ReadyMeeting meeting, bool carried) {
  const auto claimed = note::markdown::claim_meeting_id(library, meeting.path, carried);
  if (!claimed && claimed.error().contested())
    return automation_error(fmt::format("{} is not handed out: {}", meeting.path.string(), claimed.error().text()));
  if (!claimed) {
    spdlog::warn("meeting.ready: {} is handed out under the id it holds, {}, as it could not be given one of its own: "
                 "{}",
                 meeting.path.string(), meeting.id, claimed.error().text());
    return meeting;
  }
  // The id is written into the note as it goes out: its bytes and revision are those of now.
  return ReadyMeeting::read(meeting.path);
}

bool ReadyMeeting::restricted() const {
  return frontmatter.sensitivity == note::markdown::Sensitivity::Restricted ||
         frontmatter.visibility == note::markdown::Visibility::Private;
}

}  // namespace orvane::events_automations
