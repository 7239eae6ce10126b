// The opener's checks and the checked opening of a link.
#include "orvane/desktop_state/links.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "orvane/desktop_assets/app_context.hpp"
#include "orvane/platform/opener.hpp"

namespace orvane::desktop_state {

// The shell's opener scope, as the application context states it.
bool openable_link(std::string_view target) { return desktop_assets::open_target_allowed(target); }

std::expected<std::filesystem::path, LinkError> openable_path(const std::filesystem::path& path,
                                                              std::span<const std::filesystem::path> roots) {
  namespace fs = std::filesystem;
  if (!path.is_absolute()) return std::unexpected(LinkError::NotAbsolute{});
  std::error_code ec;
  // The folders' links are followed, the last part is not: a link placed inside the
  // meetings folder cannot point the opener elsewhere.
  const fs::path folder = fs::canonical(path.parent_path(), ec);
  if (ec) return std::unexpected(LinkError::FolderUnresolved{path.parent_path(), ec});
  const fs::path resolved = path.filename().empty() ? folder : folder / path.filename();
  struct stat st {};
  if (::lstat(resolved.c_str(), &st) != 0) return std::unexpected(LinkError::Missing{resolved});
  if (S_ISLNK(st.st_mode)) return std::unexpected(LinkError::IsLink{});
  const bool folder_kind = S_ISDIR(st.st_mode);
  if (!folder_kind && !S_ISREG(st.st_mode)) return std::unexpected(LinkError::NotFileOrFolder{});
  if (!folder_kind && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
    return std::unexpected(LinkError::Executable{});
  std::string extension = resolved.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!folder_kind && extension == ".desktop") return std::unexpected(LinkError::Launcher{});
  for (const auto& root : roots) {
    const fs::path base = fs::canonical(root, ec);
    if (ec) continue;
    const auto [end, _] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    if (end == base.end()) return resolved;
  }
  return std::unexpected(LinkError::OutsideRoots{});
}

std::expected<void, LinkError> open_link(platform::Opener* opener, std::string_view link) {
  if (!openable_link(link)) return std::unexpected(LinkError::LinkRefused{});
  if (opener == nullptr) return std::unexpected(LinkError::NoOpener{});
  if (auto opened = opener->open(std::string(link)); !opened) return std::unexpected(std::move(opened.error()));
  return {};
}

}  // namespace orvane::desktop_state
