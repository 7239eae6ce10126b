// A meeting named on the command line either by its path or by words to search for:
// whichever way, the answer is a canonical path inside the meetings folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/error.hpp"

namespace orvane {
struct Config;
}

namespace orvane::cli {

// An existing file-system object is taken as the meeting itself (never searched for);
// anything else is searched for and the best hit taken. Either way the canonical path
// must lie inside the (canonical) meetings folder: "path {} is outside the meetings
// directory ({})". No hit: "no {noun} found matching: {arg}".
CliResult<std::filesystem::path> resolve_meeting_arg(std::string_view arg, const Config& config,
                                                     std::optional<std::string_view> content_type,
                                                     std::string_view noun);

}  // namespace orvane::cli
