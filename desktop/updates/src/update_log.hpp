// Where the update commands' progress lines go when their caller gives no log.
#pragma once

#include <cstdio>
#include <string_view>

namespace orvane::desktop_updates::commands {

inline void to_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace orvane::desktop_updates::commands
