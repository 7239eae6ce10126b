// Retirement of the durable search and graph caches that older versions kept in the
// per-user state folder; the stores that replaced them live elsewhere.
#pragma once

#include <expected>
#include <filesystem>

#include "orvane/io_error.hpp"

namespace orvane::policy_fs {

// Retires the legacy caches under the data directory and, unless PELLUM_ISOLATED_STATE
// is "1" or it is the same folder, under ~/.orvane too. Returns the first error.
std::expected<void, IoError> retire_legacy_policy_caches();

// Retires the legacy caches under one root. Touches nothing when none is present.
std::expected<void, IoError> retire_legacy_policy_caches_at(const std::filesystem::path& root);

}  // namespace orvane::policy_fs
