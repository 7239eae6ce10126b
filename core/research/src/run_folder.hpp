// The run folder every research writer claims: one per run, never shared.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "orvane/base/errors.hpp"

namespace orvane::research {

// The first free name of stamp, stamp-2, stamp-3, ... under `root` (made 0700 with its
// missing parents), created exclusively and exactly 0700 whatever the umask: a second
// run in the same second never writes into the first one's folder.
std::expected<std::filesystem::path, IoError> claim_run_folder(const std::filesystem::path& root,
                                                               std::string_view stamp);

}  // namespace orvane::research
