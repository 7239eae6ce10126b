#include "app/settings.hpp"

#include <filesystem>

#include "orvane/base/util/files.hpp"

namespace orvane::cli_app {

CliResult<config::Config> load_config_strictly() {
  auto loaded = config::Config::load_strict_from(config::Config::config_path());
  if (!loaded) return std::unexpected(CliError(loaded.error().message()));
  return std::move(*loaded);
}

CliResult<> save_settings(const config::Config& changed) {
  const std::filesystem::path path = config::Config::config_path();
  if (path.has_parent_path()) {
    if (auto made = base::util::make_dirs(path.parent_path(), 0700); !made)
      return std::unexpected(CliError::from_io(made.error()));
  }
  if (auto saved = changed.save_to(path); !saved) return std::unexpected(CliError::from_io(saved.error()));
  return {};
}

}  // namespace orvane::cli_app
