// The window shell's one error: a whole sentence, what the program prints before it
// gives up starting.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvane::desktop_shell {

struct ShellError {
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const ShellError&) const = default;
};

inline std::unexpected<ShellError> shell_error(std::string message) {
  return std::unexpected(ShellError{std::move(message)});
}

}  // namespace orvane::desktop_shell
