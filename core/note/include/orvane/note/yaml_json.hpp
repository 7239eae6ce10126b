// A front-matter YAML tree as a generic JSON value: mappings as objects (keys sorted
// when written), sequences as arrays, plain scalars typed by the YAML core rules (null,
// booleans, integers, finite floats; .nan and .inf have no JSON number and are null),
// quoted scalars as texts.
#pragma once

#include <optional>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/note/yaml.hpp"

namespace orvane::note::markdown::yaml {

struct JsonForm {
  // A tagged value (an unrecognised enumeration word, "!other") as {"other": value};
  // else the tag is dropped.
  bool tags_as_variants = true;
};

// None when a mapping is keyed by anything but scalars: such a tree has no JSON form.
std::optional<nlohmann::json> to_json(const Node& node, JsonForm form = {});

}  // namespace orvane::note::markdown::yaml
