// A path as people write one in a settings file, where "~/" means the home folder.
#pragma once

#include <filesystem>

namespace orvane::base {

// "~" alone or followed by "/" stands for home_dir(); any other path ("~name/x" and
// "a/~/b" included) is returned as it is.
std::filesystem::path expand_home(const std::filesystem::path& path);

}  // namespace orvane::base
