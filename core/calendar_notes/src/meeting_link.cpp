#include "orvane/calendar_notes/meeting_link.hpp"

#include <vector>

#include <spdlog/spdlog.h>

#include "orvane/agents/mcp_selection.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/controls.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/library_meeting_ids.hpp"

namespace orvane::calendar_notes::meeting_link {

namespace {

namespace fs = std::filesystem;
using note::markdown::ActiveCorpusBudget;
using note::markdown::LibraryIds;

constexpr std::string_view link_prefix = "pellum://meeting/";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::expected<std::optional<fs::path>, LinkRefused> too_large(const LibraryIds& library) {
  spdlog::warn("meeting link: the search stopped after {} notes, at the limit of one search; the meeting may be "
               "in the notes not read",
               library.notes.size());
  return std::unexpected(MeetingLinkError::LibraryTooLarge);
}

std::expected<std::optional<fs::path>, LinkRefused> answer(const note::markdown::NoteNamed& named) {
  if (named.kind == note::markdown::NoteNamed::several)
    return std::unexpected(LinkRefused{MeetingLinkError::Ambiguous, named.paths});
  if (named.kind == note::markdown::NoteNamed::none) return std::nullopt;
  return named.path;
}

// The shared meetings as the AI apps are offered them, which records every id they are
// offered (a selection written since the server last listed it included).
std::vector<agents::pellum_mcp::SelectedMeeting> shared_meetings(const fs::path& meetings_dir) {
  namespace mcp = agents::pellum_mcp;
  const auto selection = mcp::read_selection(mcp::default_selection_path());
  if (!selection) return {};
  return mcp::select_meetings(*selection, meetings_dir);
}

}  // namespace

std::string_view meeting_link_error_text(MeetingLinkError error) {
  switch (error) {
    case MeetingLinkError::InvalidMeetingLink: return "This is not a Pellum meeting link.";
    case MeetingLinkError::LibraryTooLarge: return "The meetings folder is too large to search for this meeting.";
    case MeetingLinkError::Ambiguous:
      return "This link names more than one meeting in your Library, so none was opened.";
  }
  return "This is not a Pellum meeting link.";
}

bool is_valid_id(std::string_view text) {
  const auto dash = text.find('-');
  const auto head = text.substr(0, dash);
  if (head.size() != 16) return false;
  for (char c : head)
    if (!is_lower_hex(c)) return false;
  if (dash == std::string_view::npos) return true;
  const auto suffix = text.substr(dash + 1);
  if (suffix.empty() || suffix.size() > 3 || suffix.front() == '0') return false;
  for (char c : suffix)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string link_refusal_text(const LinkRefused& refused, const fs::path& meetings_dir) {
  std::string text(meeting_link_error_text(refused.error));
  if (refused.holders.empty()) return text;
  std::string names;
  for (std::size_t i = 0; i < refused.holders.size(); ++i) {
    const fs::path& path = refused.holders[i];
    const std::string shown =
        note::markdown::place_in(meetings_dir, path).value_or(base::text::to_valid_utf8(path.native()));
    names += i == 0 ? "" : i + 1 == refused.holders.size() ? " and " : ", ";
    names += "\u201c" + base::text::escape_controls(shown) + "\u201d";
  }
  return text + " It names " + names + ".";
}

std::expected<std::optional<fs::path>, LinkRefused> find_meeting(const fs::path& folder, int depth,
                                                                      const ActiveCorpusBudget& budget,
                                                                      std::string_view id) {
  const LibraryIds library = note::markdown::library_meeting_ids(folder, depth, budget);
  // A search cut short cannot tell one note from several, so it answers no note.
  if (!library.whole) return too_large(library);
  return answer(note::markdown::note_named(library, note::markdown::read_handed_ids(folder), folder, id));
}

std::expected<std::optional<fs::path>, LinkRefused> route(const config::Config& config, std::string_view link) {
  const std::string_view text = base::text::trim(link);
  if (!text.starts_with(link_prefix)) return std::unexpected(MeetingLinkError::InvalidMeetingLink);
  const std::string_view id = text.substr(link_prefix.size());
  if (!is_valid_id(id)) return std::unexpected(MeetingLinkError::InvalidMeetingLink);
  const auto shared = shared_meetings(config.output_dir);
  const LibraryIds library = note::markdown::library_meeting_ids(config.output_dir, 0, ActiveCorpusBudget::standard());
  if (!library.whole) return too_large(library);
  // The note it was handed out for, by whatever road it went out (the AI apps' forms
  // and suffixes included): every link Pellum hands out opens the meeting it named.
  auto found = answer(note::markdown::note_named(library, note::markdown::read_handed_ids(config.output_dir),
                                                  config.output_dir, id));
  if (!found || *found) return found;
  // A form an earlier version offered the AI apps, which it recorded nowhere.
  const auto before = agents::pellum_mcp::offered_before(shared, id, false);
  if (before.size() == 1) return fs::path(before.front().path);
  return std::nullopt;
}

}  // namespace orvane::calendar_notes::meeting_link
