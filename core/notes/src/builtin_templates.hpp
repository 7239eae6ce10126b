// The six templates built into the program, as complete template files.
#pragma once

#include <span>
#include <string_view>

namespace orvane::notes::templates {

struct BuiltinTemplate {
  std::string_view slug;
  std::string_view text;
};

std::span<const BuiltinTemplate> builtin_templates();

}  // namespace orvane::notes::templates
