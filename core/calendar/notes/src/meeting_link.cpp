#include "orvane/calendar_notes/meeting_link.hpp"

#include <sys/stat.h>

#include <spdlog/spdlog.h>

#include "orvane/agents/mcp_selection.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::calendar_notes::meeting_link {

namespace {

namespace fs = std::filesystem;
using note::markdown::ActiveCorpusBudget;

constexpr std::string_view link_prefix = "pellum://meeting/";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

struct Search {
  const ActiveCorpusBudget& budget;
  std::string_view id;
  std::uint64_t read = 0;
  bool spent = false;
};

// The note's path when this folder holds it; `search.spent` once the budget ends the
// whole search.
std::optional<fs::path> search_folder(const fs::path& folder, int depth, Search& search) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    const auto& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) continue;
    std::error_code status_ec;
    // lstat: a link is never followed, whatever it leads to.
    const auto status = entry.symlink_status(status_ec);
    if (status_ec || fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      if (depth > MEETING_LINK_MAX_DEPTH - 1) continue;
      if (auto found = search_folder(entry.path(), depth + 1, search)) return found;
      if (search.spent) return std::nullopt;
      continue;
    }
    // A FIFO or device named "*.md" would block the reader or feed it without end.
    if (!name.ends_with(".md") || !fs::is_regular_file(status)) continue;
    if (search.budget.deadline_elapsed() || !search.budget.admit(1, 0, 0)) {
      search.spent = true;
      return std::nullopt;
    }
    ++search.read;
    const auto text = base::util::read_file(entry.path(), note::markdown::note_size_ceiling);
    if (!text || !base::text::valid_utf8(*text)) continue;
    if (agents::pellum_mcp::derive_meeting_id(*text) == search.id) return entry.path();
  }
  return std::nullopt;
}

}  // namespace

std::string_view meeting_link_error_text(MeetingLinkError error) {
  switch (error) {
    case MeetingLinkError::InvalidMeetingLink: return "This is not a Pellum meeting link.";
    case MeetingLinkError::LibraryTooLarge: return "The meetings folder is too large to search for this meeting.";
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
  Search search{budget, id};
  auto found = search_folder(folder, depth, search);
  if (search.spent) {
    spdlog::warn("meeting link: the search stopped after {} notes, at the limit of one search; the meeting may be "
                 "in the notes not read",
                 search.read);
    return std::unexpected(MeetingLinkError::LibraryTooLarge);
  }
  return found;
}

std::expected<std::optional<fs::path>, MeetingLinkError> route(const config::Config& config, std::string_view link) {
  const std::string_view text = base::text::trim(link);
  if (!text.starts_with(link_prefix)) return std::unexpected(MeetingLinkError::InvalidMeetingLink);
  const std::string_view rest = text.substr(link_prefix.size());
  if (!is_valid_id(rest)) return std::unexpected(MeetingLinkError::InvalidMeetingLink);
  return find_meeting(config.output_dir, 0, ActiveCorpusBudget::standard(), rest.substr(0, 16));
}

}  // namespace orvane::calendar_notes::meeting_link
