// The embedded front-end's one error: a whole sentence saying why a blob does not read.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvane::desktop_assets {

struct AssetsError {
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const AssetsError&) const = default;
};

inline std::unexpected<AssetsError> assets_error(std::string message) {
  return std::unexpected(AssetsError{std::move(message)});
}

}  // namespace orvane::desktop_assets
