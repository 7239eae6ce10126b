// The inventories' runner.
#include "orvane/desktop_main/bounded_inventory.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "orvane/base/diag.hpp"

namespace orvane::desktop::commands {

std::string InventoryError::text() const {
  if (const auto* busy = std::get_if<Busy>(&value))
    return fmt::format(
        "{} is still checking. Pellum limited this check to one background worker; try again after the current check "
        "finishes.",
        busy->name);
  const auto& stopped = std::get<Stopped>(value);
  return fmt::format("{} stopped unexpectedly: {}", stopped.name, stopped.why);
}

std::string BoundedInventory::busy_text() const { return InventoryError(InventoryError::Busy{name_}).text(); }

void BoundedInventory::log_completed(std::chrono::steady_clock::time_point start, bool succeeded) const {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  base::diag::logger("orvane_desktop::inventory")
      ->info("JSON inventory completed inventory={} duration_ms={} succeeded={}", name_, ms, succeeded);
}

}  // namespace orvane::desktop::commands
