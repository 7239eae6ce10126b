// `pellum storage` and `pellum cleanup`: how much raw audio the library holds and what
// the retention policy would remove, and that removal on request. Which recordings keep
// their audio is the note layer's retention rule; these commands set the clock, take
// one override and present the result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "orvane/config/config.hpp"

namespace orvane::cli_app {

// "512 B", or one decimal with KB, MB, GB or TB ("1.0 KB", "1.5 GB").
std::string human_size(std::uint64_t bytes);

// `--older-than`: days, with one trailing "days", "day" or "d" in any case, white space
// around the number and one leading "+" allowed ("14d", "14 day", "+14").
CliResult<std::uint32_t> parse_older_than(std::string_view text);

CliResult<> cmd_storage(bool json, const config::Config& config);
CliResult<> cmd_cleanup(bool apply, const std::optional<std::string>& older_than, bool json, const config::Config& config);

}  // namespace orvane::cli_app
