// The meeting reminder's card read from the shell.
#include "orvane/desktop_windows/floating_cards.hpp"

namespace orvane::desktop_windows::commands {

std::optional<PillArea> reminder_card_on_screen(const desktop_state::Shell& shell) {
  if (!shell.has_window(reminder_label)) return std::nullopt;
  if (const auto shown = shell.is_visible(reminder_label); !shown || !*shown) return std::nullopt;
  const auto corner = shell.outer_position(reminder_label);
  const auto size = shell.outer_size(reminder_label);
  if (!corner || !size) return std::nullopt;
  const auto monitor = shell.monitor_of(reminder_label);
  const double s = monitor && monitor->scale > 0 ? monitor->scale : 1.0;
  return PillArea{corner->x / s + reminder_card_side, corner->y / s + reminder_card_top,
                  size->width / s - 2 * reminder_card_side, size->height / s - reminder_card_top - reminder_card_bottom};
}

}  // namespace orvane::desktop_windows::commands
