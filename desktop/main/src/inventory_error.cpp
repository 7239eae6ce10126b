// The texts of a bounded check that gave nothing.
#include "orvane/desktop_main/inventory_error.hpp"

#include <fmt/format.h>

namespace orvane::desktop_main::commands {

std::string InventoryError::text() const {
  if (const auto* busy = std::get_if<Busy>(&value))
    return fmt::format(
        "{} is still checking. Pellum limited this check to one background worker; try again after the current check "
        "finishes.",
        busy->name);
  const auto& stopped = std::get<Stopped>(value);
  return fmt::format("{} stopped unexpectedly: {}", stopped.name, stopped.why);
}

}  // namespace orvane::desktop_main::commands
