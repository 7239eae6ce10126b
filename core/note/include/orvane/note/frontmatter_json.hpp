// A note's front matter as a generic JSON value, for views that print a note to
// scripts: the keys and omissions of the YAML the note is written with, values typed
// as that YAML reads them (numbers, booleans, null, texts), objects sorted by key.
// Keys the record does not know are left out.
#pragma once

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/note/frontmatter.hpp"

namespace orvane::note::markdown {

nlohmann::json frontmatter_json(const Frontmatter& fm);

}  // namespace orvane::note::markdown
