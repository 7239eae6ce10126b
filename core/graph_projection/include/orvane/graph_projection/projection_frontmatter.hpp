// How the projection reads a note's front matter: refuse what could blow up (a block
// over 256 KiB, a YAML alias), read it strictly, and only when that fails read it once
// more with the few line repairs older notes need (a date without its offset, a
// `people` flow list, a `due` that is plain words).
#pragma once

#include <optional>
#include <string_view>

#include "orvane/note/frontmatter.hpp"

namespace orvane::graph_projection {

inline constexpr std::size_t frontmatter_byte_limit = 262'144;

// The block as split_frontmatter returns it; nothing when it is too long, uses an
// alias or does not read even after the repair.
std::optional<note::markdown::Frontmatter> parse_frontmatter(std::string_view frontmatter);

// Whether a "*" outside quotes and comments starts a YAML alias on one of the lines.
bool frontmatter_uses_alias(std::string_view frontmatter);

}  // namespace orvane::graph_projection
