// Where every process finds the data directory and the configuration file. Both are
// computed afresh from the environment on every call, so a child started after the
// variables are exported sees the same places.
#pragma once

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "orvane/base/io_error.hpp"

namespace orvane::base {

// HOME when set (even empty), else the account database, else "/tmp".
std::filesystem::path home_dir();

// ORVANE_DATA_DIR ("~/" expanded) when set, non-empty and absolute; else home/.orvane.
std::filesystem::path data_dir();

// Makes the data directory and the named folders beneath it ("logs", "inbox/failed"),
// or binds them when they exist. Links on the way to the data directory are the user's
// choice and are followed; from the data directory down every folder is opened one at a
// time without following links, so a link planted at one is refused (FilesystemLoop).
// What is made is owner-only (0700) whatever the umask, and the data directory itself is
// narrowed to 0700.
std::expected<void, IoError> ensure_data_dir(std::initializer_list<std::string_view> folders = {});

// For a store handed the path of its file: ensure_data_dir when the file lies in the
// data directory; another folder (one a test chose) is made with its parents, 0700.
std::expected<void, IoError> ensure_data_dir_for(const std::filesystem::path& file);

// Narrows an existing data directory to 0700 when it is anything else, and makes
// nothing: every program does this as it starts, whatever its command, so a data
// directory someone opened up is private again before anything is read from it.
std::expected<void, IoError> narrow_data_dir();

// ORVANE_CONFIG_PATH when set and non-empty, else <XDG_CONFIG_HOME or home/.config>/orvane/config.toml ("~/" expanded).
std::filesystem::path config_path();

}  // namespace orvane::base

namespace orvane::base::overlays {

// The user's home for the private stores: HOME when it is an absolute path, else the
// account database's home when that is, else "/tmp". Never fails.
std::filesystem::path user_home_dir();

// The per-user state home: ORVANE_HOME when set and not empty (exactly "~", "$HOME" or
// "${HOME}" is the user's home; one of them followed by a slash or a backslash stands for it, and
// another relative value is taken beneath it), else user home/.orvane. A value that
// names a place beneath the home, or any other value, is normalized lexically ("." and
// ".." resolved without touching the file system). It neither creates the folder nor
// fails.
std::filesystem::path orvane_home_dir();

}  // namespace orvane::base::overlays
