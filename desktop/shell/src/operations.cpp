// The application's grants on the shell's own operations.
#include "operations.hpp"

#include "orvane/desktop_assets/app_context.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>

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
  // Granted and not in the table: the shell answers that it has no such operation.
  if (at == built.end() || at->name != name) return OperationGrant::granted;
  return at->grant;
}

std::string operation_refused(std::string_view name) {
  return fmt::format("Operation {} is not allowed in this window", name);
}
std::string operation_unavailable(std::string_view name) {
  return fmt::format("{} is not available on this platform", name);
}

}  // namespace orvane::desktop_shell
