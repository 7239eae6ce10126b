// Small inspection commands: `paths`, `logs` and the hidden `meetings-root` bridge.
#pragma once

#include <cstddef>
#include <filesystem>

#include "app/error.hpp"

namespace orvane::cli_app {

CliResult<> cmd_paths(bool json, const std::filesystem::path& output_dir);
CliResult<> cmd_logs(bool errors_only, std::size_t lines);
CliResult<> cmd_meetings_root(bool json);

}  // namespace orvane::cli_app
