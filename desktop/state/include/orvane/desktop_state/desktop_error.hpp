// The desktop application's error outside its set-up: a whole sentence, for the log,
// the page or what the program prints before it exits.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvane::desktop_state {

struct DesktopError {
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const DesktopError&) const = default;
};

inline std::unexpected<DesktopError> desktop_error(std::string message) {
  return std::unexpected(DesktopError{std::move(message)});
}

}  // namespace orvane::desktop_state
