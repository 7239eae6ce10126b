#include "app/settings.hpp"

#include <fmt/core.h>

#include <filesystem>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/cli_tree/display.hpp"
#include "orvane/config/path_settings.hpp"

#include "orvane/base/util/files.hpp"

namespace orvane::cli_app {

CliResult<config::Config> load_config_strictly() {
  auto loaded = config::Config::load_strict_from(config::Config::config_path());
  if (!loaded) return std::unexpected(CliError(loaded.error().message()));
  if (auto usable = path_settings_usable(*loaded); !usable) return std::unexpected(std::move(usable.error()));
  return std::move(*loaded);
}

CliResult<> path_settings_usable(const config::Config& config) {
  const auto relative = config::relative_path_setting(config);
  if (!relative) return {};
  return std::unexpected(CliError(fmt::format(
      "the {} \"{}\" ({} in {}) is a relative path, so it would be another folder in every folder "
      "pellum is started from; write it as an absolute path or begin it with ~/",
      relative->key == "output_dir" ? "meetings folder" : "path", cli_tree::escape_controls(relative->value),
      relative->key, cli_tree::escape_controls(config::Config::config_path().string()))));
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
