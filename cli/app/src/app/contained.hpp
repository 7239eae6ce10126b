// Contained processing: the trusted bridge starts `pellum process` inside a process group
// it leads, with the authorized audio on descriptor 3, a supervision pipe on descriptor 4
// and the group in ORVANE_MCP_OUTER_PROCESS_GROUP. Start-up checks that hand-off and
// leaves a thread that kills the whole group once the bridge lets go of descriptor 4.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "orvane/cli_tree/cli.hpp"

namespace orvane::cli_app {

struct Handoff {
  // Descriptor 3 is the run's, close-on-exec, until the claim takes it.
  bool claimed = false;
};

// The marker's group: one optional sign, then decimal digits, within 32 bits.
std::optional<std::int32_t> parse_outer_group(std::string_view marker);

// The start-up checks, in order: the descriptor 3 claim (only for `process` with
// `--authorized-input-fd`), the pairing of claim and marker, the marker, descriptor 4,
// the group topology, then the supervisor thread. `marker` has already been taken out of
// the environment.
CliResult<Handoff> take_handoff(const cli_tree::Cli& parsed, const std::optional<std::string>& marker);

}  // namespace orvane::cli_app
