// What the parser hands back instead of a command line: text for one stream and the
// status the program ends with. The parser never prints or exits itself.
#pragma once

#include <string>

namespace orvane::cli_tree {

enum class Stream { Out, Err };

struct Exit {
  Stream stream = Stream::Err;
  int status = 2;
  std::string text;
};

inline constexpr int usage_status = 2;

}  // namespace orvane::cli_tree
