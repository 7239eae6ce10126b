// The desktop application's start-up load: retire the legacy policy caches, then load
// the settings with their migrations. It lives here, above the settings, because the
// retirement is the bound file layer's.
#include <spdlog/spdlog.h>

#include "orvane/config/config.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::config {

Config Config::load_with_migrations() {
  if (auto retired = storage::policy_fs::retire_legacy_policy_caches(); !retired)
    spdlog::warn("legacy policy caches could not be retired at desktop startup error={}", retired.error().text());
  return load_with_migrations_from(config_path());
}

}  // namespace orvane::config
