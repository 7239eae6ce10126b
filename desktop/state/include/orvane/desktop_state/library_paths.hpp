// The checks every path a page sends to a command that changes a note goes through
// before anything is read or written, and the one slot that lets a single meeting
// change run at a time. Each caller decides how a refusal reaches the page.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "orvane/desktop_state/library_path_error.hpp"

namespace orvane::desktop_state::commands {

struct HomeFile {
  std::filesystem::path path;  // canonical
  std::uintmax_t size = 0;
};

// The real path (links, "." and ".." resolved), or the system's error; a path holding a
// NUL byte is an invalid argument.
std::expected<std::filesystem::path, std::error_code> canonical_path(std::string_view path);

// A file name whose extension, after a dot that does not begin it, is "md" in any case.
bool markdown_name(const std::filesystem::path& name);

// Whether `path` lies in `folder`, both canonical, compared by whole components: a
// folder "al" does not hold ".../alice/x". An unset (empty) folder holds nothing.
bool inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// A path for a message: its bytes as UTF-8, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The canonical path of a regular file inside the user's home (HOME), links followed,
// compared component by component so that a sibling folder sharing the home's name as
// a prefix stays outside.
std::expected<HomeFile, LibraryPathError> resolve_home_file(std::string_view path);

// `resolve_home_file`, then a Markdown note ("md" in any letter case) inside the
// meetings folder `output_dir` (canonical too); sub-folders are accepted.
std::expected<std::filesystem::path, LibraryPathError> resolve_meeting_note(std::string_view path,
                                                                            const std::filesystem::path& output_dir);

// The note whose change is running, if any; one per application, shared with every
// claim so that a claim can move into a worker and outlive its command.
struct ResummarizeSlot {
  std::mutex lock;
  std::optional<std::filesystem::path> path;
};

// The claim on the slot: releasing it (or dropping it, on any path a worker ends on)
// empties the slot. Only one claim exists at a time, so it never checks whose path is
// there.
class ResummarizeGuard {
 public:
  explicit ResummarizeGuard(std::shared_ptr<ResummarizeSlot> slot) : slot_(std::move(slot)) {}
  ResummarizeGuard(ResummarizeGuard&& other) noexcept = default;
  ResummarizeGuard& operator=(ResummarizeGuard&& other) noexcept;
  ResummarizeGuard(const ResummarizeGuard&) = delete;
  ResummarizeGuard& operator=(const ResummarizeGuard&) = delete;
  ~ResummarizeGuard() { release(); }
  void release();

 private:
  std::shared_ptr<ResummarizeSlot> slot_;
};

// Fills the empty slot with `path`, or refuses naming the note whose change runs
// (`ChangeRunning`).
std::expected<ResummarizeGuard, LibraryPathError> claim_resummarize_slot(const std::shared_ptr<ResummarizeSlot>& slot,
                                                                         const std::filesystem::path& path);

}  // namespace orvane::desktop_state::commands
