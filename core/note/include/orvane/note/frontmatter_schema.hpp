// The JSON Schema (draft 2020-12) of a note's front matter, for scripts and AI agents
// that validate front matter or write it themselves. It describes what the reader
// accepts: only `title`, `type` and `date` are required. Built afresh on each call from
// one description per front-matter type, so it never depends on settings or notes.
#pragma once

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::note::schema {

// The whole document. Key order inside the value is the map's (ascending bytes), which
// is the order the printed text must have.
nlohmann::json frontmatter_json_schema();

}  // namespace orvane::note::schema
