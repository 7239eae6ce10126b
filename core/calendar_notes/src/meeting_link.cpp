#include "orvane/calendar_notes/meeting_link.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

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

// The notes one search may read, in the order the sequential search would read them:
// depth first, entries as listed. Listing is cheap; reading is what the threads share.
struct Walk {
  std::vector<fs::path> notes;
  std::uint64_t cap = 0;  // the files the budget has left
  bool over = false;      // more notes exist than the budget lets one search read
};

void walk_folder(const fs::path& folder, int depth, Walk& walk) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end && !walk.over; it.increment(ec)) {
    if (ec) return;
    const auto& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) continue;
    std::error_code status_ec;
    // lstat: a link is never followed, whatever it leads to.
    const auto status = entry.symlink_status(status_ec);
    if (status_ec || fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      if (depth <= MEETING_LINK_MAX_DEPTH - 1) walk_folder(entry.path(), depth + 1, walk);
      continue;
    }
    // A FIFO or device named "*.md" would block the reader or feed it without end.
    if (!name.ends_with(".md") || !fs::is_regular_file(status)) continue;
    if (walk.notes.size() == walk.cap) {
      walk.over = true;
      return;
    }
    walk.notes.push_back(entry.path());
  }
}

// Which id a note carries for the sought one: its own, or the one an earlier version
// derived for it.
enum class Holds : std::uint8_t { no, id, legacy_id };

Holds holds_meeting(const fs::path& note, std::string_view id) {
  const auto text = base::util::read_file(note, note::markdown::note_size_ceiling);
  if (!text || !base::text::valid_utf8(*text)) return Holds::no;
  if (agents::pellum_mcp::derive_meeting_id(*text) == id) return Holds::id;
  if (agents::pellum_mcp::derive_legacy_meeting_id(*text) == id) return Holds::legacy_id;
  return Holds::no;
}

// The notes holding the meeting, by the id they hold it under, in listing order. Every
// note is read (on up to four threads), as only the whole library tells one note from
// several.
struct Holders {
  std::vector<std::size_t> by_id, by_legacy_id;
  bool out_of_time = false;
};

Holders holders_of(const std::vector<fs::path>& notes, std::string_view id, const ActiveCorpusBudget& budget) {
  std::vector<Holds> held(notes.size(), Holds::no);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> late{false};
  auto work = [&] {
    for (std::size_t i = next++; i < notes.size(); i = next++) {
      if (budget.deadline_elapsed()) {
        late = true;
        return;
      }
      held[i] = holds_meeting(notes[i], id);
    }
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 1; t < threads && notes.size() > 64; ++t) workers.emplace_back(work);
    work();
  }
  Holders out;
  out.out_of_time = late;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (held[i] == Holds::id) out.by_id.push_back(i);
    if (held[i] == Holds::legacy_id) out.by_legacy_id.push_back(i);
  }
  return out;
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
  const auto used = budget.usage().files;
  Walk walk;
  walk.cap = budget.max_files > used ? budget.max_files - used : 0;
  walk_folder(folder, depth, walk);
  const Holders holders = holders_of(walk.notes, id, budget);
  (void)budget.admit(walk.notes.size(), 0, 0);
  // A note whose own id this is; else the one note an earlier version gave it to. Two
  // notes holding it are never settled by which one the folder lists first.
  // A search cut short cannot tell one from several, so it answers no note.
  const bool whole = !walk.over && !holders.out_of_time;
  const auto& found = holders.by_id.empty() ? holders.by_legacy_id : holders.by_id;
  if (found.size() > 1) return std::unexpected(MeetingLinkError::Ambiguous);
  if (found.size() == 1 && whole) return walk.notes[found.front()];
  if (!whole) {
    spdlog::warn("meeting link: the search stopped after {} notes, at the limit of one search; the meeting may be "
                 "in the notes not read",
                 walk.notes.size());
    return std::unexpected(MeetingLinkError::LibraryTooLarge);
  }
  return std::nullopt;
}

std::expected<std::optional<fs::path>, MeetingLinkError> route(const config::Config& config, std::string_view link) {
  const std::string_view text = base::text::trim(link);
  if (!text.starts_with(link_prefix)) return std::unexpected(MeetingLinkError::InvalidMeetingLink);
  const std::string_view rest = text.substr(link_prefix.size());
  if (!is_valid_id(rest)) return std::unexpected(MeetingLinkError::InvalidMeetingLink);
  return find_meeting(config.output_dir, 0, ActiveCorpusBudget::standard(), rest.substr(0, 16));
}

}  // namespace orvane::calendar_notes::meeting_link
