// What a loaded record remembers of its file, shared by loading, saving and the
// start-up migrations.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/config/config.hpp"
#include "orvane/config/toml.hpp"

namespace orvane::config {

// The record as read from `path`, before adjustments that a save must still write
// (the countdown snap): a save compares against it, so keys this process did not
// change keep whatever another process wrote since.
struct LoadOrigin {
  std::filesystem::path path;
  std::string base_text;  // canonical text
};

// The two adjustments a loaded record and a save's view of the file share: a missing
// summarization engine means "auto", and the legacy desktop-only key variable is cleared.
void apply_legacy_adjustments(Config& config, const toml::table& root, std::string_view text);

// Snaps the call-end countdown to one of the offered values 0, 5 or 30.
std::uint64_t snap_countdown(std::uint64_t secs);

// Remembers `base` as the record's origin at `path`.
void remember_origin(Config& config, const std::filesystem::path& path, const Config& base);

}  // namespace orvane::config
