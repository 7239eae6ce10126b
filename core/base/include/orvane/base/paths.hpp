// Where every process finds the data directory and the configuration file. Both are
// computed afresh from the environment on every call, so a child started after the
// variables are exported sees the same places.
#pragma once

#include <filesystem>

namespace orvane::config {

// HOME when set (even empty), else the account database, else "/tmp".
std::filesystem::path home_dir();

// ORVANE_DATA_DIR when set, non-empty and absolute; else home/.orvane.
std::filesystem::path data_dir();

// ORVANE_CONFIG_PATH when set and non-empty; else <XDG_CONFIG_HOME or home/.config>/orvane/config.toml.
std::filesystem::path config_path();

}  // namespace orvane::config

namespace orvane::overlays {

// The per-user state home: ORVANE_HOME when set and not empty (a leading "~", "$HOME"
// or "${HOME}" stands for the home directory, and another relative value is taken
// beneath it), else home/.orvane. It neither creates the folder nor fails.
std::filesystem::path orvane_home_dir();

}  // namespace orvane::overlays
