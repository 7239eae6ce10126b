// How many copies of a desktop state file were kept aside ("<name>.broken-<stamp>").
#pragma once

#include <filesystem>
#include <string>

namespace orvane::desktop_state {

inline int kept_aside(const std::filesystem::path& file) {
  const std::string prefix = file.filename().string() + ".broken-";
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
    n += e.path().filename().string().starts_with(prefix) ? 1 : 0;
  return n;
}

}  // namespace orvane::desktop_state
