// Words for the shell commands the system suggests to the user.
#pragma once

#include <string>
#include <string_view>

namespace orvane::base::text {

// A POSIX shell reads it back as one word, unchanged: single quotes, with each
// embedded single quote written '\''.
inline std::string shell_quote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace orvane::base::text
