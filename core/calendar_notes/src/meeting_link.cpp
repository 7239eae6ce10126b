#include "orvane/calendar_notes/meeting_link.hpp"

#include <sys/stat.h>

#include <vector>

#include <spdlog/spdlog.h>

#include "orvane/agents/mcp_selection.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/library_meeting_ids.hpp"

namespace orvane::calendar_notes::meeting_link {

namespace {

namespace fs = std::filesystem;
using note::markdown::ActiveCorpusBudget;
using note::markdown::HeldIds;
using note::markdown::LibraryIds;

constexpr std::string_view link_prefix = "pellum://meeting/";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// One note, several, or none: the answer a set of holders gives.
std::expected<std::optional<fs::path>, MeetingLinkError> one_of(const std::vector<const HeldIds*>& holders) {
  if (holders.size() > 1) return std::unexpected(MeetingLinkError::Ambiguous);
  if (holders.empty()) return std::nullopt;
  return holders.front()->path;
}

std::expected<std::optional<fs::path>, MeetingLinkError> too_large(const LibraryIds& library) {
  spdlog::warn("meeting link: the search stopped after {} notes, at the limit of one search; the meeting may be "
               "in the notes not read",
               library.notes.size());
  return std::unexpected(MeetingLinkError::LibraryTooLarge);
}

// The note of `library` the AI apps are offered under `id`, as the MCP server lists the
// shared meetings: the exact id, a suffix included; else the one entry a form only the
// AI apps are given named before (another entry has left since), which no note holds.
const HeldIds* shared_under(const LibraryIds& library, std::string_view id) {
  namespace mcp = agents::pellum_mcp;
  const auto selection = mcp::read_selection(mcp::default_selection_path());
  if (!selection) return nullptr;
  const std::vector<mcp::SelectedMeeting> entries = mcp::select_meetings(*selection);
  auto entry = std::ranges::find(entries, id, &mcp::SelectedMeeting::id);
  if (entry == entries.end()) {
    const auto before = mcp::offered_before(entries, id, false);
    if (before.size() != 1) return nullptr;
    entry = std::ranges::find(entries, before.front());
  }
  struct stat st {};
  if (::stat(entry->path.c_str(), &st) != 0) return nullptr;
  for (const HeldIds& held : library.notes)
    if (held.device == static_cast<std::uint64_t>(st.st_dev) && held.inode == static_cast<std::uint64_t>(st.st_ino))
      return &held;
  return nullptr;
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

std::expected<std::optional<fs::path>, MeetingLinkError> find_meeting(const fs::path& folder, int depth,
                                                                      const ActiveCorpusBudget& budget,
                                                                      std::string_view id) {
  const LibraryIds library = note::markdown::library_meeting_ids(folder, depth, budget);
  // A search cut short cannot tell one note from several, so it answers no note.
  if (!library.whole) return too_large(library);
  // A note whose own id this is; else the one it was handed out for before. Two notes
  // holding it are never settled by which one the folder lists first.
  if (auto own = library.holding(id); !own.empty()) return one_of(own);
  return one_of(library.formerly_holding(id));
}

std::expected<std::optional<fs::path>, MeetingLinkError> route(const config::Config& config, std::string_view link) {
  const std::string_view text = base::text::trim(link);
  if (!text.starts_with(link_prefix)) return std::unexpected(MeetingLinkError::InvalidMeetingLink);
  const std::string_view id = text.substr(link_prefix.size());
  if (!is_valid_id(id)) return std::unexpected(MeetingLinkError::InvalidMeetingLink);
  const LibraryIds library = note::markdown::library_meeting_ids(config.output_dir, 0, ActiveCorpusBudget::standard());
  // What the AI apps cite: the id they were given, which a suffix may tell from another's.
  const HeldIds* shared = shared_under(library, id);
  if (!library.whole) {
    if (shared) return shared->path;
    return too_large(library);
  }
  const auto own = library.holding(id);
  if (own.empty() && shared) return shared->path;
  // A note's own id, which the AI apps were given for another note, names neither.
  if (own.size() == 1 && shared && shared != own.front()) return std::unexpected(MeetingLinkError::Ambiguous);
  if (!own.empty()) return one_of(own);
  return one_of(library.formerly_holding(id));
}

}  // namespace orvane::calendar_notes::meeting_link
