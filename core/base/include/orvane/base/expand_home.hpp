// A path as people write one in a settings file, where "~/" means the home folder.
#pragma once

#include <filesystem>
#include <string>

namespace orvane::base {

// "~" alone or followed by "/" stands for home_dir(); any other path ("~name/x" and
// "a/~/b" included) is returned as it is.
std::filesystem::path expand_home(const std::filesystem::path& path);

// The other way, for showing a place to a person: a path beneath an absolute
// home_dir() as "~/" and the rest ("~" for the home itself); any other path as it is.
std::string home_shortened(const std::filesystem::path& path);

}  // namespace orvane::base
