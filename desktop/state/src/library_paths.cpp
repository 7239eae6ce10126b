// The library's path checks over the file system's real-path resolution, and the
// change slot.
#include "orvane/desktop_state/library_paths.hpp"

#include <cstdlib>
#include <system_error>

#include "orvane/base/text/utf8.hpp"

namespace orvane::desktop_state::commands {

namespace fs = std::filesystem;

std::expected<fs::path, std::error_code> canonical_path(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::error_code error;
  fs::path resolved = fs::canonical(fs::path(text), error);
  if (error) return std::unexpected(error);
  return resolved;
}

bool markdown_name(const fs::path& name) {
  const std::string& text = name.native();
  const auto dot = text.rfind('.');
  return dot != std::string::npos && dot != 0 && text.size() - dot == 3 && (text[dot + 1] == 'm' || text[dot + 1] == 'M') &&
         (text[dot + 2] == 'd' || text[dot + 2] == 'D');
}

bool inside_folder(const fs::path& path, const fs::path& folder) {
  if (folder.empty()) return false;  // an unset folder holds nothing, not everything
  auto at = path.begin();
  for (auto part = folder.begin(); part != folder.end(); ++part, ++at) {
    if (part->empty() && std::next(part) == folder.end()) break;  // a trailing slash
    if (at == path.end() || *at != *part) return false;
  }
  return true;
}

std::expected<HomeFile, LibraryPathError> resolve_home_file(std::string_view path) {
  using E = LibraryPathError;
  auto resolved = canonical_path(path);
  if (!resolved) return std::unexpected(E::Unresolved{std::string(path), resolved.error()});
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home != '/') return std::unexpected(E::NoHome{});
  // A home reached through a link holds what its target holds.
  std::error_code canonical_error;
  const fs::path real_home = fs::weakly_canonical(fs::path(home), canonical_error);
  if (!inside_folder(*resolved, canonical_error ? fs::path(home).lexically_normal() : real_home))
    return std::unexpected(E::OutsideHome{std::move(*resolved)});
  std::error_code error;
  const auto status = fs::status(*resolved, error);
  if (error) return std::unexpected(E::Unreadable{std::move(*resolved), error});
  if (!fs::is_regular_file(status)) return std::unexpected(E::NotAFile{std::move(*resolved)});
  const auto size = fs::file_size(*resolved, error);
  if (error) return std::unexpected(E::Unreadable{std::move(*resolved), error});
  return HomeFile{std::move(*resolved), size};
}

std::expected<fs::path, LibraryPathError> resolve_meeting_note(std::string_view path, const fs::path& output_dir) {
  using E = LibraryPathError;
  auto file = resolve_home_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (!markdown_name(file->path.filename())) return std::unexpected(E::NotMarkdown{std::move(file->path)});
  auto meetings = canonical_path(output_dir.native());
  if (!meetings) return std::unexpected(E::MeetingsUnresolved{output_dir, meetings.error()});
  if (!inside_folder(file->path, *meetings))
    return std::unexpected(E::OutsideMeetings{std::move(file->path), std::move(*meetings)});
  return std::move(file->path);
}

ResummarizeGuard& ResummarizeGuard::operator=(ResummarizeGuard&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

void ResummarizeGuard::release() {
  if (!slot_) return;
  const std::lock_guard held(slot_->lock);
  slot_->path.reset();
  slot_.reset();
}

std::expected<ResummarizeGuard, LibraryPathError> claim_resummarize_slot(const std::shared_ptr<ResummarizeSlot>& slot,
                                                                         const fs::path& path) {
  const std::lock_guard held(slot->lock);
  if (slot->path) return std::unexpected(LibraryPathError::ChangeRunning{*slot->path});
  slot->path = path;
  return ResummarizeGuard(slot);
}

std::string path_text(const fs::path& path) { return base::text::to_valid_utf8(path.native()); }

}  // namespace orvane::desktop_state::commands
