// The characters of a bare TOML key: what the parser reads as one and what the renderer
// writes without quotes.
#pragma once

namespace orvane::config::toml_edit::detail {

inline bool is_bare(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace orvane::config::toml_edit::detail
