#include "app/settings.hpp"

#include <fmt/core.h>

#include <filesystem>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"

#include "orvane/base/util/files.hpp"

namespace orvane::cli_app {

CliResult<config::Config> load_config_strictly() {
  auto loaded = config::Config::load_strict_from(config::Config::config_path());
  if (!loaded) return std::unexpected(CliError(loaded.error().message()));
  if (auto usable = meetings_folder_usable(*loaded); !usable) return std::unexpected(std::move(usable.error()));
  return std::move(*loaded);
}

CliResult<> meetings_folder_usable(const config::Config& config) {
  if (config.output_dir.is_absolute()) return {};
  return std::unexpected(CliError(fmt::format(
      "the meetings folder \"{}\" (output_dir in {}) is a relative path, so it would be another folder in every folder "
      "pellum is started from; write it as an absolute path or begin it with ~/",
      base::text::to_valid_utf8(config.output_dir.native()), config::Config::config_path().string())));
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
