// The warning of a lenient load that fell back to the defaults.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::config {

// The path, the load's message, and that the file was left as it is, with where its copy
// is (if one was kept).
std::string lenient_load_warning(const std::filesystem::path& path, std::string_view message,
                                 const std::optional<std::filesystem::path>& kept);

}  // namespace orvane::config
