// The inventories' runner.
#include "orvane/desktop_main/bounded_inventory.hpp"

#include <algorithm>
#include <cstdint>

#include "orvane/base/diag.hpp"

namespace orvane::desktop_main::commands {

void BoundedInventory::log_completed(std::chrono::steady_clock::time_point start, bool succeeded) const {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  base::diag::logger("orvane_desktop::inventory")
      ->info("JSON inventory completed inventory={} duration_ms={} succeeded={}", name_, ms, succeeded);
}

}  // namespace orvane::desktop_main::commands
