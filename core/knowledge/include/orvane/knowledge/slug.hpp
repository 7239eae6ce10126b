// The slug of a name: its lower-cased alphanumeric runs joined by "-" ("Ana  López" gives
// "ana-lópez"), empty when it has none. One rule for every caller, so a person's files,
// links and profiles meet under one slug.
#pragma once

#include <string>
#include <string_view>

namespace orvane::knowledge {

std::string slugify(std::string_view text);

}  // namespace orvane::knowledge
