// The desktop program's home, one rule for `pellum-app` and for the `pellum` installed
// beside it, so one user who runs both has one library: which home counts, the data
// folder inside it, and the variables every later reader and child takes the places from.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace orvane::base {

// The home directory: `home_env` (HOME) when it is absolute, else what `account` finds
// when that is; none otherwise. A relative home would give a data directory the core
// ignores. The account lookup is the caller's, so this rule asks no operating system.
std::optional<std::filesystem::path> choose_home(
    const char* home_env, const std::function<std::optional<std::filesystem::path>()>& account);

// The desktop's data folder in `home`: "<home>/.pellum".
std::filesystem::path desktop_data_dir(const std::filesystem::path& home);

// The settings file of a program no variable points elsewhere:
// <XDG_CONFIG_HOME or home/.config>/orvane/config.toml.
std::filesystem::path ordinary_config_path();

// Points ORVANE_DATA_DIR and ORVANE_HOME at `data_dir`, ORVANE_CONFIG_PATH at its
// config.toml, and sets PELLUM_ISOLATED_STATE, replacing what was there. It makes
// nothing. Called on the main thread before any other thread exists.
void point_variables_at(const std::filesystem::path& data_dir);

}  // namespace orvane::base
