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

bool holds_meeting(const fs::path& note, std::string_view id) {
  const auto text = base::util::read_file(note, note::markdown::note_size_ceiling);
  return text && base::text::valid_utf8(*text) && agents::pellum_mcp::derive_meeting_id(*text) == id;
}

// The index of the first note in `notes` holding the meeting, or the size. Threads
// take notes in order and stop past a match, so every note before the first match is
// read and the first one in listing order wins, as a sequential search would find it.
std::size_t first_holding(const std::vector<fs::path>& notes, std::string_view id, const ActiveCorpusBudget& budget,
                          bool& out_of_time) {
  const std::size_t none = notes.size();
  std::atomic<std::size_t> next{0}, first{none};
  std::atomic<bool> late{false};
  auto work = [&] {
    for (std::size_t i = next++; i < first.load(); i = next++) {
      if (budget.deadline_elapsed()) {
        late = true;
        return;
      }
      if (!holds_meeting(notes[i], id)) continue;
      for (std::size_t seen = first.load(); i < seen && !first.compare_exchange_weak(seen, i);) {
      }
    }
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 1; t < threads && notes.size() > 64; ++t) workers.emplace_back(work);
    work();
  }
  out_of_time = late && first.load() == none;
  return first.load();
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
  const auto used = budget.usage().files;
  Walk walk;
  walk.cap = budget.max_files > used ? budget.max_files - used : 0;
  walk_folder(folder, depth, walk);
  bool out_of_time = false;
  const std::size_t first = first_holding(walk.notes, id, budget, out_of_time);
  const bool found = first < walk.notes.size();
  // Charged as the sequential search would: the notes up to the match, else all.
  (void)budget.admit(found ? first + 1 : walk.notes.size(), 0, 0);
  if (found) return walk.notes[first];
  if (walk.over || out_of_time) {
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
