// The application's grants on the shell's own operations and the opener's checks.
#include "operations.hpp"

#include "orvane/desktop_assets/app_context.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

namespace orvane::desktop_shell {

namespace {

struct Entry {
  std::string_view name;
  OperationGrant grant;
};

constexpr OperationGrant G = OperationGrant::granted;
constexpr OperationGrant U = OperationGrant::unavailable;

// The operations this shell carries out, in ascending order; those marked U have no
// Linux form (a bundle, scenes, activities, template icons, the macOS menu roles).
// Which ones a window may ask for at all is the application context's grants.
constexpr std::array built = std::to_array<Entry>({
    {"app.bundle_type", U},
    {"app.identifier", G},
    {"app.name", G},
    {"app.version", G},
    {"dialog.message", G},
    {"dialog.open", G},
    {"dialog.save", G},
    {"event.emit", G},
    {"event.emit_to", G},
    {"event.listen", G},
    {"event.unlisten", G},
    {"menu.set_as_help_menu", U},
    {"menu.set_as_windows_menu", U},
    {"opener.open", G},
    {"opener.open_path", G},
    {"tray.set_icon_as_template", U},
    {"window.activity_name", U},
    {"window.close", G},
    {"window.inner_size", G},
    {"window.is_focused", G},
    {"window.is_maximized", G},
    {"window.is_minimized", G},
    {"window.is_visible", G},
    {"window.list", G},
    {"window.scale_factor", G},
    {"window.scene_identifier", U},
    {"window.start_dragging", G},
    {"window.title", G},
});

static_assert(std::ranges::is_sorted(built, {}, &Entry::name));

// The grants' name of a page's operation: "window.start_dragging" is
// "window:start-dragging". Opening a file is the opener's one grant.
std::string grant_name(std::string_view name) {
  if (name == "opener.open_path") return "opener:open";
  std::string out(name);
  if (const auto dot = out.find('.'); dot != std::string::npos) out[dot] = ':';
  std::ranges::replace(out, '_', '-');
  return out;
}

}  // namespace

OperationGrant operation_grant(std::string_view name, std::string_view label) {
  static const desktop_assets::CapabilityGrants grants = desktop_assets::build_app_context().grants;
  if (!desktop_assets::is_granted(grants, grant_name(name), label)) return OperationGrant::refused;
  const auto at = std::ranges::lower_bound(built, name, {}, &Entry::name);
  // Granted but not built here: the operation answers that this build lacks it.
  if (at == built.end() || at->name != name) return OperationGrant::granted;
  return at->grant;
}

std::string operation_refused(std::string_view name) {
  return fmt::format("Operation {} is not allowed in this window", name);
}
std::string operation_unavailable(std::string_view name) {
  return fmt::format("{} is not available on this platform", name);
}

bool openable_link(std::string_view target) { return desktop_assets::open_target_allowed(target); }

std::expected<std::filesystem::path, std::string> openable_path(const std::filesystem::path& path,
                                                                std::span<const std::filesystem::path> roots) {
  namespace fs = std::filesystem;
  if (!path.is_absolute()) return std::unexpected("not an absolute path");
  std::error_code ec;
  // The folders' links are followed, the last part is not: a link placed inside the
  // meetings folder cannot point the opener elsewhere.
  const fs::path folder = fs::canonical(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", path.parent_path().string(), ec.message()));
  const fs::path resolved = path.filename().empty() ? folder : folder / path.filename();
  struct stat st {};
  if (::lstat(resolved.c_str(), &st) != 0) return std::unexpected(fmt::format("{}: no such file", resolved.string()));
  if (S_ISLNK(st.st_mode)) return std::unexpected("a link is not opened");
  const bool folder_kind = S_ISDIR(st.st_mode);
  if (!folder_kind && !S_ISREG(st.st_mode)) return std::unexpected("neither a file nor a folder");
  if (!folder_kind && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
    return std::unexpected("an executable file is not opened");
  std::string extension = resolved.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!folder_kind && extension == ".desktop") return std::unexpected("a launcher is not opened");
  for (const auto& root : roots) {
    const fs::path base = fs::canonical(root, ec);
    if (ec) continue;
    const auto [end, _] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    if (end == base.end()) return resolved;
  }
  return std::unexpected("outside the meetings folder and the data directory");
}

}  // namespace orvane::desktop_shell
