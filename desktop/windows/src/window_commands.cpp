// The handler-owned commands over the shell's window queries, the accessibility layer
// and capture's mute flag.
#include "orvane/desktop_windows/window_commands.hpp"

#include <algorithm>
#include <cmath>

#include "orvane/capture/streaming.hpp"
#include "orvane/platform/accessibility.hpp"

namespace orvane::desktop_windows::commands {

namespace {

namespace dd = desktop_dispatch;

constexpr std::string_view prompt_label = "meeting-prompt";

// Checked before any window is looked for, with or without a running shell.
std::expected<void, WindowError> finite_size(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height)) return std::unexpected(WindowError::InvalidLayoutSize{});
  return {};
}

// Moves the window left so that a `width`-point window ends at the monitor's right
// edge, never past its left edge; an overflow of a point or less is left alone.
std::expected<void, WindowError> keep_off_right_edge(desktop_state::Shell& shell, std::string_view label,
                                                     const desktop_state::MonitorArea& monitor, double width) {
  const auto position = shell.outer_position(label);
  if (!position) return std::unexpected(position.error());
  const double scale = monitor.scale;
  const double x = position->x / scale;
  const double left = monitor.x / scale;
  const double right = left + monitor.width / scale;
  const double overflow = x + width - right;
  if (overflow <= 1) return {};
  const double new_x = std::max(x - overflow, left);
  if (std::abs(new_x - x) <= 1) return {};
  if (auto moved = shell.set_position(label, static_cast<int>(std::lround(new_x)),
                                      static_cast<int>(std::lround(position->y / scale)));
      !moved)
    return std::unexpected(std::move(moved.error()));
  return {};
}

}  // namespace

std::expected<void, WindowError> apply_recall_window_layout(desktop_state::Shell& shell, double width, double height,
                                                            bool avoid_right_edge, std::string_view label) {
  if (auto finite = finite_size(width, height); !finite) return finite;
  if (!shell.has_window(label)) return {};
  const auto visible = shell.is_visible(label);
  if (!visible || !*visible) return {};
  if (const auto full = shell.is_fullscreen(label); full && *full) return {};
  width = std::clamp(width, recall_min_width, recall_max_width);
  height = std::clamp(height, recall_min_height, recall_max_height);

  std::optional<desktop_state::MonitorArea> monitor = shell.monitor_of(label);
  if (monitor && !(monitor->scale > 0)) monitor.reset();
  if (monitor && avoid_right_edge) {
    if (auto kept = keep_off_right_edge(shell, label, *monitor, width); !kept) return kept;
  }
  if (monitor) {
    const auto size = shell.inner_size(label);
    if (size && std::abs(size->width / monitor->scale - width) <= 1 &&
        std::abs(size->height / monitor->scale - height) <= 1)
      return {};
  }
  if (auto sized = shell.set_inner_size(label, static_cast<int>(std::lround(width)),
                                        static_cast<int>(std::lround(height)));
      !sized)
    return std::unexpected(std::move(sized.error()));
  return {};
}

desktop_state::ShellResult meeting_prompt_fit(desktop_state::Shell& shell, double height) {
  if (!shell.has_window(prompt_label)) return {};
  const double target =
      std::isfinite(height) ? std::clamp(height, meeting_prompt_min_height, meeting_prompt_max_height)
                            : meeting_prompt_min_height;
  return shell.set_inner_size(prompt_label, meeting_prompt_width, static_cast<int>(std::lround(target)));
}

const json::Record<PasteAccessStatus>& PasteAccessStatus::json_record() {
  static const json::Record<PasteAccessStatus> r{"PasteAccessStatus",
                                                 {json::required("status", &PasteAccessStatus::status),
                                                  json::required("settingsUrl", &PasteAccessStatus::settings_url)}};
  return r;
}

PasteAccessStatus dictation_paste_access(platform::accessibility::Accessibility& accessibility) {
  // Both are asked, whatever the first answers.
  const bool trusted = accessibility.trusted();
  const bool posting = accessibility.can_post_events();
  PasteAccessStatus status;
  status.status = !trusted ? "missing" : posting ? "granted" : "restart_needed";
  return status;
}

void bind_window_commands(dd::Rows& rows, WindowCommandServices services) {
  const auto shell = services.shell;
  rows.bind(
      "cmd_apply_recall_window_layout",
      dd::command(dd::key<double>("width"), dd::key<double>("height"), dd::key<bool>("avoidRightEdge"), dd::window(),
                  [shell](double width, double height, bool avoid,
                          const std::string& caller) -> std::expected<void, WindowError> {
                    desktop_state::Shell* running = shell ? shell() : nullptr;
                    if (running == nullptr) return finite_size(width, height);
                    return apply_recall_window_layout(*running, width, height, avoid, caller);
                  }));
  rows.bind("cmd_meeting_prompt_fit",
            dd::command(dd::key<double>("height"), [shell](double height) -> desktop_state::ShellResult {
              desktop_state::Shell* running = shell ? shell() : nullptr;
              if (running == nullptr) return {};
              return meeting_prompt_fit(*running, height);
            }));
  rows.bind("cmd_dictation_paste_access", dd::command([accessibility = services.accessibility] {
              return dictation_paste_access(accessibility());
            }));
  // The flag as this process holds it; the mute file is re-read elsewhere.
  rows.bind("cmd_mic_mute_state", dd::command([] { return capture::streaming::mic_muted().load(); }));
}

}  // namespace orvane::desktop_windows::commands
