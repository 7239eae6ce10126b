// The slug of a name: its lower-cased alphanumeric runs joined by "-" ("Ana  López" gives
// "ana-lópez"), empty when it has none. One rule for every caller, so a person's files,
// links and profiles meet under one slug.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "orvane/knowledge/error.hpp"

namespace orvane::knowledge {

std::string slugify(std::string_view text);

// A slug names a file or folder inside the layout: it must be one plain name that does
// not begin with "." ("knowledge person slug is not a safe file name"). Checked before
// any path is built from it.
std::expected<void, KnowledgeError> check_person_slug(std::string_view slug);

// The longest slug a person's page or folder is named by: a file name holds 255 bytes,
// and the layouts add their extensions and markers to it.
inline constexpr std::size_t person_slug_byte_limit = 200;

}  // namespace orvane::knowledge
