// The library's path checks over the file system's real-path resolution, and the
// change slot.
#include "orvane/desktop_state/library_paths.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "orvane/base/text/utf8.hpp"

namespace orvane::desktop::commands {

namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& path) { return base::text::to_valid_utf8(path.native()); }

}  // namespace

std::expected<fs::path, std::string> canonical_path(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(std::generic_category().message(EINVAL));
  std::error_code error;
  fs::path resolved = fs::canonical(fs::path(text), error);
  if (error) return std::unexpected(error.message());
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

std::expected<HomeFile, std::string> resolve_home_file(std::string_view path) {
  auto resolved = canonical_path(path);
  if (!resolved)
    return std::unexpected(fmt::format("Cannot resolve {}: {}", base::text::to_valid_utf8(path), resolved.error()));
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home != '/') return std::unexpected(std::string("Cannot determine home directory"));
  // A home reached through a link holds what its target holds.
  std::error_code canonical_error;
  const fs::path real_home = fs::weakly_canonical(fs::path(home), canonical_error);
  if (!inside_folder(*resolved, canonical_error ? fs::path(home).lexically_normal() : real_home))
    return std::unexpected(fmt::format("Access denied: {} is outside home directory", shown(*resolved)));
  std::error_code error;
  const auto status = fs::status(*resolved, error);
  if (error) return std::unexpected(fmt::format("Cannot stat {}: {}", shown(*resolved), error.message()));
  if (!fs::is_regular_file(status)) return std::unexpected(fmt::format("Not a file: {}", shown(*resolved)));
  const auto size = fs::file_size(*resolved, error);
  if (error) return std::unexpected(fmt::format("Cannot stat {}: {}", shown(*resolved), error.message()));
  return HomeFile{std::move(*resolved), size};
}

std::expected<fs::path, std::string> resolve_meeting_note(std::string_view path, const fs::path& output_dir) {
  auto file = resolve_home_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (!markdown_name(file->path.filename()))
    return std::unexpected(fmt::format("Unsupported artifact: {} (expected a .md file)", shown(file->path)));
  auto meetings = canonical_path(output_dir.native());
  if (!meetings)
    return std::unexpected(
        fmt::format("could not resolve meetings directory {}: {}", shown(output_dir), meetings.error()));
  if (!inside_folder(file->path, *meetings))
    return std::unexpected(
        fmt::format("{} is outside the meetings directory {}", shown(file->path), shown(*meetings)));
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

std::expected<ResummarizeGuard, std::string> claim_resummarize_slot(const std::shared_ptr<ResummarizeSlot>& slot,
                                                                    const fs::path& path) {
  const std::lock_guard held(slot->lock);
  if (slot->path)
    return std::unexpected(fmt::format("A resummarize is already in progress for {}. Please wait for it to finish.",
                                       shown(*slot->path)));
  slot->path = path;
  return ResummarizeGuard(slot);
}

std::string path_text(const fs::path& path) { return base::text::to_valid_utf8(path.native()); }

}  // namespace orvane::desktop::commands
